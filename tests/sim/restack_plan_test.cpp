#include "platform/x11/panel/restack_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace wrenmoor::x11 {
namespace {

constexpr std::uint32_t PANEL = 1;

// A stack as letters, bottom to top: 'P' the panel, upper case a mapped
// ordinary window, lower case a mapped override-redirect one of the stage's
// level, a digit a mapped override-redirect one that covers (a frame); '-'
// before one makes it unmapped, '*' spared.
std::vector<StackedWindow> stackOf(const std::string& letters) {
  std::vector<StackedWindow> stack;
  bool unmapped = false;
  bool spared = false;
  for (const char letter : letters) {
    if (letter == '-' || letter == '*') {
      (letter == '-' ? unmapped : spared) = true;
      continue;
    }
    const bool panel = letter == 'P';
    const Level level = panel || (letter >= 'a' && letter <= 'z') ? Level::Stage
                        : letter >= '0' && letter <= '9'          ? Level::Covering
                                                                  : Level::Ordinary;
    stack.push_back({panel ? PANEL : static_cast<std::uint32_t>(letter), level, !unmapped, spared});
    unmapped = spared = false;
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

// The letters of `stack` whose windows `keep` picks, in order.
template <typename Keep>
std::string picked(const std::vector<StackedWindow>& stack, Keep keep) {
  std::string letters;
  for (const StackedWindow& w : stack)
    if (keep(w)) letters += w.id == PANEL ? 'P' : static_cast<char>(w.id);
  return letters;
}

// Every stack, with or without a window manager, ends with no mapped window
// that is not spared and not of the stage's level above the panel. Without a
// manager only the windows below the stage's level move, spared ones staying
// put; with one, which would take their restacking over, only windows of the
// stage's level. Either way the stage's level keeps its order, the panel's place
// included, and so do the windows not spared below it. A stack already right is
// left alone.
TEST(RestackPlan, NothingButTheStagesLevelAndSparedWindowsStaysAboveThePanel) {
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
      // A frame that covers goes below as an ordinary window does, and it can
      // be moved with a manager too.
      {"P1", "1P", "1P"},
      {"Pa1b", "1Pab", "1Pab"},
      {"P12a3", "123Pa", "123Pa"},
      {"PA1", "A1P", "A1P"},
      {"P-1", "P-1", "P-1"},
      // A spared window stays above the panel where only others must move; a
      // panel that must pass it, with a manager, leaves it below.
      {"P*A", "P*A", "P*A"},
      {"P*AB", "BP*A", "*ABP"},
      {"PB*A", "BP*A", "BP*A"},
      {"P*Aa*B", "P*Aa*B", "P*Aa*B"},
      {"P*Ab1", "1P*Ab", "*A1Pb"},
      {"Pa*AbC", "CPa*Ab", "*ACPab"},
  };
  for (const auto& c : cases) {
    for (const Redirection redirection : {Redirection::None, Redirection::WindowManager}) {
      const bool managed = redirection == Redirection::WindowManager;
      SCOPED_TRACE(std::string(c.stack) + (managed ? " with a manager" : " without a manager"));
      std::vector<StackedWindow> stack = stackOf(c.stack);
      const std::vector<Restack> restacks = restacksBelowPanel(abovePanel(stack), PANEL, redirection);
      for (const Restack& r : restacks) {
        const StackedWindow& mover =
            *std::find_if(stack.begin(), stack.end(), [&](const StackedWindow& w) { return w.id == r.window; });
        EXPECT_EQ(mover.level == Level::Stage, managed) << "restacks window " << static_cast<char>(r.window);
        EXPECT_FALSE(!managed && mover.spared) << "restacks spared window " << static_cast<char>(r.window);
        ASSERT_NO_FATAL_FAILURE(apply(stack, r));
      }
      const std::string after = lettersOf(stack);
      const std::string expected = lettersOf(stackOf(managed ? c.withManager : c.withoutManager));
      EXPECT_EQ(after, expected);
      const std::vector<StackedWindow> before = stackOf(c.stack);
      const auto stageLevel = [](const StackedWindow& w) { return w.level == Level::Stage; };
      const auto belowNotSpared = [](const StackedWindow& w) { return w.level != Level::Stage && !w.spared; };
      EXPECT_EQ(picked(stack, stageLevel), picked(before, stageLevel)) << "the stage's level changed its order";
      EXPECT_EQ(picked(stack, belowNotSpared), picked(before, belowNotSpared))
          << "windows below the stage's level changed their order";
      for (const StackedWindow& w : abovePanel(stack))
        EXPECT_TRUE(w.level == Level::Stage || !w.mapped || w.spared)
            << static_cast<char>(w.id) << " stays above the panel";
      if (lettersOf(before) == expected) {
        EXPECT_TRUE(restacks.empty()) << "restacks a stack already right";
      }
    }
  }
}

// Override-redirect windows are of the stage's level unless they are a
// manager's frames (they hold a managed client) or cover the whole output; a
// window counts for the client whose ids it has, a frame for the application
// whose window it holds.
TEST(RestackPlan, LevelAndClientOfAWindow) {
  constexpr PixelRect OUTPUT{1920, 0, 1280, 800};  // the second of two outputs
  constexpr std::uint32_t MASK = 0x1fffff;
  const struct {
    const char* what;
    SurveyedWindow window;
    Level level;
    std::uint32_t client;
  } cases[] = {
      {"an application's window",
       {0x2600007, true, false, {0, 0, 10, 10}, std::nullopt, false},
       Level::Ordinary,
       0x2600000},
      {"a manager's frame", {0x400012, true, false, {0, 0, 10, 10}, 0x2600007, false}, Level::Ordinary, 0x2600000},
      {"a menu", {0x2600009, true, true, {1950, 30, 200, 300}, std::nullopt, false}, Level::Stage, 0x2600000},
      {"an override-redirect frame",
       {0x200051, true, true, {1920, 0, 640, 778}, 0x2800014, false},
       Level::Covering,
       0x2800000},
      {"a window over the output",
       {0x3000001, true, true, {1920, 0, 1280, 800}, std::nullopt, false},
       Level::Covering,
       0x3000000},
      {"a window over the whole screen",
       {0x3000001, true, true, {0, 0, 3200, 800}, std::nullopt, false},
       Level::Covering,
       0x3000000},
      {"a window over the other output",
       {0x3000001, true, true, {0, 0, 1920, 1080}, std::nullopt, false},
       Level::Stage,
       0x3000000},
      {"a window a pixel short of the output",
       {0x3000001, true, true, {1920, 0, 1280, 799}, std::nullopt, false},
       Level::Stage,
       0x3000000},
      {"another stage's panel",
       {0x3200002, true, true, {1920, 0, 1280, 800}, std::nullopt, true},
       Level::Stage,
       0x3200000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(levelOf(c.window, OUTPUT), c.level);
    EXPECT_EQ(clientOf(c.window, MASK), ClientId{c.client});
  }
}

}  // namespace
}  // namespace wrenmoor::x11
