#include "platform/x11/panel/restack_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace wrenmoor::x11 {
namespace {

constexpr std::uint32_t PANEL = 1;

// A stack as letters, bottom to top: 'P' the panel, upper case a mapped
// ordinary window, lower case a mapped override-redirect one, '-' before a
// letter makes it unmapped.
std::vector<StackedWindow> stackOf(const std::string& letters) {
  std::vector<StackedWindow> stack;
  bool unmapped = false;
  for (const char letter : letters) {
    if (letter == '-') {
      unmapped = true;
      continue;
    }
    const bool panel = letter == 'P';
    stack.push_back(
        {panel ? PANEL : static_cast<std::uint32_t>(letter), panel || (letter >= 'a' && letter <= 'z'), !unmapped});
    unmapped = false;
  }
  return stack;
}

std::string lettersOf(const std::vector<StackedWindow>& stack) {
  std::string letters;
  for (const StackedWindow& w : stack) letters += w.id == PANEL ? 'P' : static_cast<char>(w.id);
  return letters;
}

std::vector<StackedWindow> abovePanel(const std::vector<StackedWindow>& stack) {
  const auto panel = std::find_if(stack.begin(), stack.end(), [](const StackedWindow& w) { return w.id == PANEL; });
  return {panel + 1, stack.end()};
}

// What the server does with one ConfigureWindow of a sibling and a stack mode.
void apply(std::vector<StackedWindow>& stack, const Restack& r) {
  const auto find = [&](std::uint32_t id) {
    return std::find_if(stack.begin(), stack.end(), [id](const StackedWindow& w) { return w.id == id; });
  };
  ASSERT_NE(find(r.window), stack.end());
  ASSERT_NE(find(r.sibling), stack.end());
  ASSERT_NE(r.window, r.sibling);
  const StackedWindow moved = *find(r.window);
  stack.erase(find(r.window));
  const auto sibling = find(r.sibling);
  stack.insert(r.mode == StackMode::Above ? sibling + 1 : sibling, moved);
}

std::string kindOnly(const std::string& letters, bool overrideRedirect) {
  std::string kept;
  for (const char letter : letters)
    if ((letter == 'P' || (letter >= 'a' && letter <= 'z')) == overrideRedirect) kept += letter;
  return kept;
}

// Every stack, with or without a window manager, ends with no mapped ordinary
// window above the panel, ordinary windows in their order and override-redirect
// windows, the panel among them, in theirs. Without a manager only ordinary
// windows move; with one, which would take their restacking over, only
// override-redirect ones. A stack already right is left alone.
TEST(RestackPlan, NoOrdinaryWindowStaysAboveThePanelAndEachLevelKeepsItsOrder) {
  const struct {
    const char* stack;
    const char* withoutManager;  // the stack after the restacks, bottom to top
    const char* withManager;
  } cases[] = {
      {"P", "P", "P"},
      {"ABP", "ABP", "ABP"},
      {"Pa-B", "Pa-B", "Pa-B"},  // only a mapped window shows
      {"P-A", "P-A", "P-A"},
      {"PA", "AP", "AP"},
      {"APB", "ABP", "ABP"},
      {"PAB", "ABP", "ABP"},
      {"PaB", "BPa", "BPa"},
      {"PAbC", "ACPb", "ACPb"},
      {"PaBcDe", "BDPace", "BDPace"},
      {"P-aB", "BP-a", "BP-a"},  // an unmapped override-redirect window keeps its place too
      {"P-AB", "-ABP", "-ABP"},
      {"cPAb", "cAPb", "cAPb"},  // below the panel nothing moves
      {"PA-B", "AP-B", "AP-B"},
  };
  for (const auto& c : cases) {
    for (const Redirection redirection : {Redirection::None, Redirection::WindowManager}) {
      const bool managed = redirection == Redirection::WindowManager;
      SCOPED_TRACE(std::string(c.stack) + (managed ? " with a manager" : " without a manager"));
      std::vector<StackedWindow> stack = stackOf(c.stack);
      const std::vector<Restack> restacks = restacksBelowPanel(abovePanel(stack), PANEL, redirection);
      for (const Restack& r : restacks) {
        const bool moverIsHigh = std::find_if(stack.begin(), stack.end(), [&](const StackedWindow& w) {
                                   return w.id == r.window;
                                 })->overrideRedirect;
        EXPECT_EQ(moverIsHigh, managed) << "restacks window " << static_cast<char>(r.window);
        ASSERT_NO_FATAL_FAILURE(apply(stack, r));
      }
      const std::string after = lettersOf(stack);
      std::string expected = lettersOf(stackOf(managed ? c.withManager : c.withoutManager));
      EXPECT_EQ(after, expected);
      const std::string before = lettersOf(stackOf(c.stack));
      EXPECT_EQ(kindOnly(after, false), kindOnly(before, false)) << "ordinary windows changed their order";
      EXPECT_EQ(kindOnly(after, true), kindOnly(before, true)) << "override-redirect windows changed their order";
      for (const StackedWindow& w : abovePanel(stack))
        EXPECT_TRUE(w.overrideRedirect || !w.mapped) << static_cast<char>(w.id) << " stays above the panel";
      if (before == expected) {
        EXPECT_TRUE(restacks.empty()) << "restacks a stack already right";
      }
    }
  }
}

}  // namespace
}  // namespace wrenmoor::x11
