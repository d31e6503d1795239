// While the stage plays, no window below the stage's level stays above the
// panel: an ordinary window mapped or raised above it, or one the panel was
// pushed below, ends below it, with or without a window manager (whose frames
// the program cannot restack itself); so do a manager's override-redirect
// frames, mapped over the panel as i3 maps them when it restarts, and a window
// over the whole output. Other override-redirect windows, the stage's level,
// keep their places and their order. A client that keeps raising its window
// makes the program back off from that client's windows, saying so once, and
// try again later; another client's window is still put below at once.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/desktop_session.h"
#include "support/outputs.h"
#include "support/screen_image.h"
#include "support/stage_process.h"
#include "support/test_windows.h"
#include "support/xvfb.h"

namespace wrenmoor::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto SETTLE_WAIT = 20s;
constexpr std::uint32_t RED = 0xff0000;
constexpr std::uint32_t GREEN = 0x00ff00;
constexpr std::uint32_t BLUE = 0x0000ff;
// What the program writes once when it stops fighting over the stack.
constexpr const char* BACK_OFF_WORDS = "keeps rising above the panel";

struct StackedChild {
  xcb_window_t id = XCB_NONE;
  bool overrideRedirect = false;
  bool mapped = false;
};

// The root's children, bottom to top.
std::vector<StackedChild> stackOf(const XConnection& x) {
  xcb_connection_t* c = x.get();
  const Owned<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, x.screen().root), nullptr));
  if (!tree) throw std::runtime_error("QueryTree on the root failed");
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  std::vector<xcb_get_window_attributes_cookie_t> asked;
  asked.reserve(static_cast<std::size_t>(xcb_query_tree_children_length(tree.get())));
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
    asked.push_back(xcb_get_window_attributes(c, children[i]));
  std::vector<StackedChild> stack;
  for (std::size_t i = 0; i < asked.size(); ++i) {
    const Owned<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, asked[i], nullptr));
    if (attributes)
      stack.push_back(
          {children[i], attributes->override_redirect != 0, attributes->map_state != XCB_MAP_STATE_UNMAPPED});
  }
  return stack;
}

std::ptrdiff_t placeOf(const std::vector<StackedChild>& stack, xcb_window_t window) {
  const auto found =
      std::find_if(stack.begin(), stack.end(), [&](const StackedChild& child) { return child.id == window; });
  if (found == stack.end()) throw std::runtime_error("window " + std::to_string(window) + " is no child of the root");
  return found - stack.begin();
}

// The mapped ordinary windows above `panel`, as text; empty when there are none.
std::string ordinaryAbove(const std::vector<StackedChild>& stack, xcb_window_t panel) {
  std::ostringstream above;
  for (auto child = stack.begin() + placeOf(stack, panel) + 1; child != stack.end(); ++child)
    if (child->mapped && !child->overrideRedirect) above << " " << child->id;
  return above.str().empty() ? "" : "ordinary windows above the panel:" + above.str();
}

// The override-redirect windows, bottom to top: the stage's level.
std::vector<xcb_window_t> highOf(const std::vector<StackedChild>& stack) {
  std::vector<xcb_window_t> high;
  for (const StackedChild& child : stack)
    if (child.overrideRedirect) high.push_back(child.id);
  return high;
}

void restack(const XConnection& x, xcb_window_t window, std::optional<xcb_window_t> sibling, std::uint32_t mode) {
  if (sibling) {
    const std::uint32_t values[] = {*sibling, mode};
    xcb_configure_window(x.get(), window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
  } else {
    xcb_configure_window(x.get(), window, XCB_CONFIG_WINDOW_STACK_MODE, &mode);
  }
}

void raise(const XConnection& x, xcb_window_t window) { restack(x, window, std::nullopt, XCB_STACK_MODE_ABOVE); }

int linesWith(const std::vector<std::string>& lines, const std::string& words) {
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(words) != l.npos; }));
}

// Where the root child holding `window` lies in `stack`.
std::ptrdiff_t placeOfHolder(const XConnection& x, const std::vector<StackedChild>& stack, xcb_window_t window) {
  return placeOf(stack, topOf(x, window));
}

// The pixel of the screen at the middle of `window`.
Rgb middleOf(const XConnection& x, xcb_window_t window) {
  xcb_connection_t* c = x.get();
  const Owned<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  if (!geometry) throw std::runtime_error("GetGeometry failed");
  const Owned<xcb_translate_coordinates_reply_t> at(
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, x.screen().root, 0, 0), nullptr));
  if (!at) throw std::runtime_error("TranslateCoordinates failed");
  return grabRoot(x, {static_cast<std::int16_t>(at->dst_x + geometry->width / 2),
                      static_cast<std::int16_t>(at->dst_y + geometry->height / 2), 1, 1})
      .at(0, 0);
}

class StackingTest : public testing::Test {
 protected:
  // Starts the program with the test as its parent and has it play; gives the
  // panel, once the server shows it mapped.
  xcb_window_t play() {
    process.emplace(
        std::vector<std::string>{std::to_string(activeOutput(x).output), std::to_string(getpid()), "--fake"},
        server.environment());
    const xcb_window_t panel = expectEvent(*process, "ready").value("wid", xcb_window_t{0});
    if (!process->send(R"({"t":"stage","pic":{"x":200,"y":150,"width":400,"height":300}})") ||
        expectEvent(*process, "playing").is_null())
      throw std::runtime_error("the stage did not play");
    const std::string mapped = awaitCheck(
        [&]() -> std::string {
          for (const StackedChild& child : stackOf(x))
            if (child.id == panel && child.mapped) return "";
          return "the panel is not mapped";
        },
        within(SETTLE_WAIT));
    if (!mapped.empty()) throw std::runtime_error(mapped);
    return panel;
  }

  // Waits until no ordinary window shows above `panel`; complains otherwise.
  std::string awaitNoneAbove(xcb_window_t panel) {
    return awaitCheck([&] { return ordinaryAbove(stackOf(x), panel); }, within(SETTLE_WAIT));
  }

  Xvfb server{{.geometry = "800x600x24", .extraArgs = {}}};
  XConnection x = server.connect();
  TestWindows windows{x};
  std::optional<StageProcess> process;
};

class StackingUnder : public StackingTest, public testing::WithParamInterface<WindowManager> {
 protected:
  void SetUp() override { session.startWindowManager(GetParam()); }
  DesktopSession session{server, x};
};

// An ordinary window mapped after the stage began, or raised later, ends below
// the panel; so does one the panel was pushed below by another client, even
// where a window manager would refuse to restack its frame. Override-redirect
// windows mapped or raised above the panel stay there, and the stage's level
// keeps its order throughout.
TEST_P(StackingUnder, NoOrdinaryWindowStaysAboveThePanel) {
  const xcb_window_t panel = play();
  const xcb_window_t menu = windows.window({10, 10, 60, 60}, GREEN, true);
  const xcb_window_t application = windows.window({100, 100, 200, 150}, RED);
  if (GetParam() == WindowManager::Openbox) {
    ASSERT_TRUE(awaitFramed(x, application, within(SETTLE_WAIT))) << session.messages();
  }
  ASSERT_EQ(awaitNoneAbove(panel), "") << "after an ordinary window was mapped";

  // Raised from below the panel to the top, as a tooltip is shown again.
  const xcb_window_t tooltip = windows.window({400, 10, 60, 30}, BLUE, true);
  restack(x, tooltip, std::nullopt, XCB_STACK_MODE_BELOW);
  raise(x, tooltip);
  raise(x, application);
  sync(x);
  ASSERT_EQ(awaitNoneAbove(panel), "") << "after the ordinary window was raised";
  std::vector<StackedChild> stack = stackOf(x);
  EXPECT_LT(placeOf(stack, panel), placeOf(stack, menu)) << "the menu went below the panel";
  EXPECT_LT(placeOf(stack, menu), placeOf(stack, tooltip)) << "the tooltip went below the menu or the panel";

  // Another client pushes the panel to the bottom and the menu just above it,
  // in one step: the panel must pass the application's window (its frame,
  // which a manager keeps to itself) and the menu stay above the panel.
  xcb_grab_server(x.get());
  restack(x, panel, std::nullopt, XCB_STACK_MODE_BELOW);
  restack(x, menu, panel, XCB_STACK_MODE_ABOVE);
  xcb_ungrab_server(x.get());
  sync(x);
  const std::vector<xcb_window_t> high = highOf(stackOf(x));
  ASSERT_EQ(awaitNoneAbove(panel), "") << "after the panel was pushed to the bottom";
  stack = stackOf(x);
  EXPECT_EQ(highOf(stack), high) << "override-redirect windows changed their order";
  EXPECT_EQ(linesWith(process->stderrLines(), BACK_OFF_WORDS), 0) << "backed off from a single restack";
}

INSTANTIATE_TEST_SUITE_P(Desktops, StackingUnder, testing::Values(WindowManager::None, WindowManager::Openbox),
                         [](const testing::TestParamInfo<WindowManager>& manager) {
                           return std::string(manager.param == WindowManager::None ? "NoWindowManager" : "Openbox");
                         });

// A client that raises its window again whenever the program lowered it: the
// program gives up after a few restacks, says so once and leaves the window on
// top for a while; once the client stops, the program lowers it again.
TEST_F(StackingTest, BacksOffFromAClientThatKeepsRaisingItsWindow) {
  const xcb_window_t panel = play();
  xcb_connection_t* c = x.get();
  const xcb_window_t riser = xcb_generate_id(c);
  const std::uint32_t values[] = {RED, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, riser, x.screen().root, 100, 100, 200, 150, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_map_window(c, riser);
  xcb_flush(c);

  // Raised to the top, the window lies directly above the panel; lowered by
  // the program, directly below it.
  int lowered = 0;
  const auto fight = [&](Deadline until, bool untilBackOff) {
    for (;;) {
      while (const Owned<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
        if ((event->response_type & 0x7f) != XCB_CONFIGURE_NOTIFY) continue;
        const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(*event);
        if (configure.window != riser || configure.above_sibling == panel) continue;
        ++lowered;
        raise(x, riser);
        xcb_flush(c);
      }
      if (untilBackOff && linesWith(process->stderrLines(), BACK_OFF_WORDS) > 0) return true;
      if (Clock::now() >= until || xcb_connection_has_error(c) != 0) return false;
      pollfd readable{xcb_get_file_descriptor(c), POLLIN, 0};
      poll(&readable, 1, std::min(pollTimeout(until), 10));
    }
  };
  ASSERT_TRUE(fight(within(SETTLE_WAIT), true)) << "no back-off after " << lowered << " restacks";
  EXPECT_GE(lowered, 2) << "the program never lowered the window again after the client raised it";
  EXPECT_LE(lowered, 32) << "too many restacks before the back-off";

  // While it backs off the window stays on top, however the client raises it.
  const int before = lowered;
  raise(x, riser);
  xcb_flush(c);
  fight(within(500ms), false);
  EXPECT_EQ(lowered, before) << "restacked while backing off";
  EXPECT_EQ(ordinaryAbove(stackOf(x), panel), "ordinary windows above the panel: " + std::to_string(riser));

  // The client gives up; the program, back, puts the window below the panel.
  EXPECT_EQ(awaitNoneAbove(panel), "") << "never tried again";
  EXPECT_EQ(linesWith(process->stderrLines(), BACK_OFF_WORDS), 1) << "not said exactly once";
}

// A client raises its window whenever the panel lies above it, until the
// program backs off; then another application puts its window just below the
// fighting one, above the panel. That window goes below the panel at once,
// while the fighting one stays above: the pause is the fighter's alone. (Under
// a window manager the other window could only rise above the fighting one,
// and the panel, passing both, ends above the fighter too.)
TEST_F(StackingTest, AFightOfOneClientLeavesTheWindowsOfOthersBelowThePanel) {
  const xcb_window_t panel = play();
  xcb_connection_t* c = x.get();
  const XConnection otherX = server.connect();
  TestWindows other{otherX};
  const xcb_window_t innocent = other.window({600, 470, 160, 100}, GREEN);
  const xcb_window_t fighter = windows.window({30, 30, 160, 100}, RED);
  // Between the other window at the bottom and the panel.
  other.window({300, 500, 100, 60}, BLUE);
  ASSERT_EQ(awaitNoneAbove(panel), "") << "before the fight";
  // At the bottom, so that only the program's restack can put it directly below the panel.
  restack(otherX, innocent, std::nullopt, XCB_STACK_MODE_BELOW);
  sync(otherX);

  const std::uint32_t structure = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, x.screen().root, XCB_CW_EVENT_MASK, &structure);
  sync(x);
  const auto fighterAbove = [&] {
    const std::vector<StackedChild> stack = stackOf(x);
    return placeOfHolder(x, stack, fighter) > placeOf(stack, panel);
  };
  int raises = 0;
  const Deadline fightEnds = within(SETTLE_WAIT);
  while (linesWith(process->stderrLines(), BACK_OFF_WORDS) == 0) {
    ASSERT_LT(Clock::now(), fightEnds) << "no back-off after " << raises << " raises";
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    if (!fighterAbove()) {
      raise(x, fighter);
      sync(x);
      ++raises;
      continue;
    }
    // Until the stack changes again, or briefly: the stderr line comes by a pipe.
    pollfd readable{xcb_get_file_descriptor(c), POLLIN, 0};
    poll(&readable, 1, std::min(pollTimeout(fightEnds), 10));
    // The events only end the wait: the stack is read afresh.
    while (Owned<xcb_generic_event_t>{xcb_poll_for_event(c)}) continue;
  }
  ASSERT_GE(raises, 2) << "the program never put the panel above the window again";
  ASSERT_TRUE(fighterAbove()) << "the window that kept rising is not left above the panel";

  {
    const std::vector<StackedChild> stack = stackOf(x);
    ASSERT_LT(placeOfHolder(x, stack, innocent), placeOf(stack, panel) - 1) << "the other window is not at the bottom";
  }
  restack(otherX, innocent, fighter, XCB_STACK_MODE_BELOW);
  sync(otherX);
  bool fighterLowered = false;
  const std::string settled = awaitCheck(
      [&]() -> std::string {
        const std::vector<StackedChild> stack = stackOf(x);
        const std::ptrdiff_t panelAt = placeOf(stack, panel);
        // The fighter's pause is over: the program restacked everything only then.
        if (placeOfHolder(x, stack, fighter) < panelAt) {
          fighterLowered = true;
          return "";
        }
        return placeOfHolder(x, stack, innocent) == panelAt - 1 ? "" : "the other window is not just below the panel";
      },
      within(SETTLE_WAIT));
  ASSERT_EQ(settled, "");
  ASSERT_FALSE(fighterLowered) << "the other window waited for the fighter's pause to end";
  EXPECT_TRUE(near(middleOf(x, fighter), RED)) << "the window that kept rising does not show";
  EXPECT_FALSE(near(middleOf(x, innocent), GREEN)) << "the other window shows over the panel";
  EXPECT_EQ(linesWith(process->stderrLines(), BACK_OFF_WORDS), 1) << "not said exactly once";
}

// Whether the stand-in for a window manager redirects the root's substructure.
enum class Redirecting { No, Yes };

class CoveringWindows : public StackingTest, public testing::WithParamInterface<Redirecting> {};

// A manager's override-redirect frames are no menus: mapped above the panel, as
// i3 maps its new frames when it restarts, they end below it, and so does an
// override-redirect window over the whole output. A menu mapped after them
// still shows above the panel. The frame is made by a client of its own that,
// as i3 does, puts an application's window in it and marks that as managed.
TEST_P(CoveringWindows, FramesAndWindowsOverTheOutputEndBelowThePanel) {
  const xcb_window_t panel = play();
  const XConnection managerX = server.connect();
  xcb_connection_t* m = managerX.get();
  const xcb_window_t root = managerX.screen().root;
  if (GetParam() == Redirecting::Yes) {
    const std::uint32_t redirect = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    ASSERT_FALSE(Owned<xcb_generic_error_t>(
        xcb_request_check(m, xcb_change_window_attributes_checked(m, root, XCB_CW_EVENT_MASK, &redirect))))
        << "cannot redirect the root's substructure";
  }
  const XConnection appX = server.connect();
  TestWindows app{appX};
  TestWindows manager{managerX};

  // Over the whole output, holding no client: a full-screen override-redirect window.
  const xcb_window_t cover = manager.window({0, 0, 800, 600}, BLUE, true);
  // The application's window, made unmapped, framed by the manager.
  const xcb_window_t client = xcb_generate_id(appX.get());
  const std::uint32_t clientValues[] = {RED};
  xcb_create_window(appX.get(), XCB_COPY_FROM_PARENT, client, root, 0, 0, 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, clientValues);
  sync(appX);
  const xcb_window_t frame = xcb_generate_id(m);
  const std::uint32_t frameValues[] = {0, 1};
  xcb_create_window(m, XCB_COPY_FROM_PARENT, frame, root, 0, 0, 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, frameValues);
  xcb_reparent_window(m, client, frame, 0, 0);
  const xcb_atom_t wmState = manager.atom("WM_STATE");
  const std::uint32_t normal[] = {1, XCB_NONE};
  xcb_change_property(m, XCB_PROP_MODE_REPLACE, client, wmState, wmState, 32, 2, normal);
  xcb_map_window(m, client);
  xcb_map_window(m, frame);
  sync(managerX);
  const xcb_window_t menu = app.window({650, 20, 100, 60}, GREEN, true);

  const std::string settled = awaitCheck(
      [&]() -> std::string {
        const std::vector<StackedChild> stack = stackOf(x);
        const std::ptrdiff_t panelAt = placeOf(stack, panel);
        std::string wrong;
        if (placeOf(stack, cover) > panelAt) wrong += " the window over the output is above the panel;";
        if (placeOf(stack, frame) > panelAt) wrong += " the frame is above the panel;";
        if (placeOf(stack, menu) < panelAt) wrong += " the menu went below the panel;";
        return wrong;
      },
      within(SETTLE_WAIT));
  ASSERT_EQ(settled, "");
  // Outside the picture the panel dims what it shows: neither window comes through.
  const std::string shown = awaitCheck(
      [&]() -> std::string {
        if (near(middleOf(x, client), RED)) return "the framed window shows over the panel";
        if (near(grabRoot(x, {700, 550, 1, 1}).at(0, 0), BLUE)) return "the window over the output shows";
        if (!near(middleOf(x, menu), GREEN)) return "the menu does not show";
        return "";
      },
      within(SETTLE_WAIT));
  EXPECT_EQ(shown, "");
  EXPECT_EQ(linesWith(process->stderrLines(), BACK_OFF_WORDS), 0) << "backed off from a single restack";
}

INSTANTIATE_TEST_SUITE_P(Managers, CoveringWindows, testing::Values(Redirecting::No, Redirecting::Yes),
                         [](const testing::TestParamInfo<Redirecting>& redirecting) {
                           return std::string(redirecting.param == Redirecting::Yes ? "UnderAManager"
                                                                                    : "WithoutAManager");
                         });

}  // namespace
}  // namespace wrenmoor::e2e
