// A compositing manager that starts while the stage plays composites the panel
// as it does every window. xfwm4 (Debian 12's 4.18), starting or replacing
// itself, takes in no override-redirect window that is mapped already, so
// unless the program makes it the windows below the panel show through it,
// left-out ones included, for as long as the stage plays.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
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

// Generous: a compositing manager starting on two busy cores is slow.
constexpr auto SETTLE_WAIT = 20s;
constexpr std::uint32_t RED = 0xff0000;
constexpr std::uint32_t BLUE = 0x0000ff;
// Outside the picture, where the panel dims the screen: over the application's
// window, and over the bare root.
constexpr xcb_rectangle_t APPLICATION{20, 20, 160, 100};
constexpr xcb_rectangle_t OVER_APPLICATION{100, 70, 1, 1};
constexpr xcb_rectangle_t OVER_ROOT{700, 550, 1, 1};

// Whether the panel shows over the desktop outside the picture: an empty
// string, or what shows through it.
std::string panelShows(const XConnection& x) {
  std::string wrong;
  if (const Rgb shown = grabRoot(x, OVER_APPLICATION).at(0, 0); near(shown, RED))
    wrong += " the application's window shows through the panel;";
  if (const Rgb shown = grabRoot(x, OVER_ROOT).at(0, 0); near(shown, BLUE))
    wrong += " the desktop's background shows through the panel;";
  return wrong;
}

TEST(CompositorStart, Xfwm4StartingOrReplacingItselfCompositesThePanel) {
  const Xvfb server{{.geometry = "800x600x24", .extraArgs = {}}};
  const XConnection x = server.connect();
  TestWindows windows{x, BLUE};
  windows.window(APPLICATION, RED);
  DesktopSession session{server, x};

  StageProcess process({std::to_string(activeOutput(x).output), std::to_string(getpid()), "--fake"},
                       server.environment());
  ASSERT_FALSE(expectEvent(process, "ready").is_null());
  ASSERT_TRUE(process.send(R"({"t":"stage","pic":{"x":200,"y":150,"width":400,"height":300}})"));
  ASSERT_FALSE(expectEvent(process, "playing").is_null());
  ASSERT_EQ(awaitCheck([&] { return panelShows(x); }, within(SETTLE_WAIT)), "") << "before xfwm4 runs";

  session.startWindowManager(WindowManager::Xfwm4);
  EXPECT_EQ(awaitCheck([&] { return panelShows(x); }, within(SETTLE_WAIT)), "")
      << "once xfwm4 composites; it said: " << session.messages();
  // xfwm4 --replace: the new one starts as the first did, with the panel mapped.
  session.startWindowManager(WindowManager::Xfwm4);
  EXPECT_EQ(awaitCheck([&] { return panelShows(x); }, within(SETTLE_WAIT)), "")
      << "once the xfwm4 that replaced it composites; they said: " << session.messages();
}

}  // namespace
}  // namespace wrenmoor::e2e
