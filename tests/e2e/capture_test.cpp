// The live mirror through the built program on a private Xvfb: frames show the
// display as it is, never the panel and never a window left out, at the size
// "playing" announces; the parent's new override-redirect windows leave the
// picture by themselves; screenshots show the whole screen with the panel and
// the cursor; and a change of the display or the server's end stops the stage.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/handles.h"
#include "support/fade_sampling.h"
#include "support/outputs.h"
#include "support/scratch_dir.h"
#include "support/screen_image.h"
#include "support/stage_process.h"
#include "support/test_windows.h"
#include "support/xvfb.h"

namespace wrenmoor::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto SETTLE_WAIT = 20s;
constexpr int SCREEN_WIDTH = 800;
constexpr int SCREEN_HEIGHT = 600;
// Half the screen: frames are 400 x 300 and every desktop pixel lands on half its coordinates.
constexpr const char* STAGE = R"({"t":"stage","pic":{"x":200,"y":150,"width":400,"height":300}})";

// The desktop's background, set as _XROOTPMAP_ID as desktops set it: frames
// draw it where no window is. The panel's dimming would show as near-black.
constexpr std::uint32_t BACKGROUND = 0x008080;
constexpr std::uint32_t MAGENTA = 0xff00ff;
constexpr std::uint32_t YELLOW = 0xffff00;
constexpr std::uint32_t GREEN = 0x00ff00;

// The program capturing for real, started by this test as its parent.
struct Capturing {
  Capturing(const Xvfb& server, const XConnection& x, const std::string& stage)
      : output(activeOutput(x)),
        process({std::to_string(output.output), std::to_string(getpid())}, server.environment()) {
    ready = expectEvent(process, "ready");
    process.send(stage);
    playing = expectEvent(process, "playing");
  }
  ActiveOutput output;
  StageProcess process;
  nlohmann::json ready;
  nlohmann::json playing;
};

// STAGE with an "exclude" list naming `window`.
std::string stageExcluding(xcb_window_t window) {
  return R"({"t":"stage","pic":{"x":200,"y":150,"width":400,"height":300},"exclude":[)" + std::to_string(window) + "]}";
}

struct ExclusionCase {
  const char* name;
  bool exclude;
};

class FrameExclusion : public testing::TestWithParam<ExclusionCase> {};

// A "frame" shot is the frame as captured: the size "playing" gave, the
// desktop's background and a window scaled into it, unless the window is left out.
TEST_P(FrameExclusion, FrameShowsTheWindowUnlessExcluded) {
  Xvfb server({.geometry = "800x600x24", .extraArgs = {}});
  const XConnection x = server.connect();
  TestWindows desktop(x, BACKGROUND);
  const xcb_window_t magenta = desktop.window({100, 100, 200, 120}, MAGENTA);
  Capturing stage(server, x, GetParam().exclude ? stageExcluding(magenta) : std::string(STAGE));
  EXPECT_EQ(stage.playing,
            (nlohmann::json{{"e", "playing"}, {"w", 400}, {"h", 300}, {"excluded", GetParam().exclude ? 2 : 1}}));
  const ScratchDir dir;
  nlohmann::json answer;
  const auto frame = takeShot(stage.process, dir, "frame", &answer);
  ASSERT_TRUE(frame.has_value()) << answer;
  EXPECT_EQ(answer["excluded"].size(), GetParam().exclude ? 2u : 1u) << answer;
  ASSERT_EQ(frame->width, 400);
  ASSERT_EQ(frame->height, 300);
  // The window's middle, at half its coordinates, and the background beside it.
  EXPECT_EQ(near(frame->at(100, 80), MAGENTA), !GetParam().exclude)
      << frame->at(100, 80) << " in " << savePng(*frame, "frame");
  EXPECT_TRUE(near(frame->at(300, 250), BACKGROUND)) << frame->at(300, 250) << ": the panel's dimming?";
  if (GetParam().exclude) {
    EXPECT_EQ(countOf(*frame, MAGENTA), 0) << savePng(*frame, "frame");
    EXPECT_TRUE(near(frame->at(100, 80), BACKGROUND)) << frame->at(100, 80);
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, FrameExclusion,
                         testing::Values(ExclusionCase{"Shown", false}, ExclusionCase{"Excluded", true}),
                         [](const testing::TestParamInfo<ExclusionCase>& c) { return std::string(c.param.name); });

// A "layers" shot under real capture draws the captured frame, read back from
// the server, into the picture's place: the window's middle, at half its
// coordinates inside "pic", and a "frame" shot asked with it comes after it.
TEST(CaptureLayers, LayersShowTheCapturedFrameWhereThePictureIs) {
  Xvfb server({.geometry = "800x600x24", .extraArgs = {}});
  const XConnection x = server.connect();
  TestWindows desktop(x, BACKGROUND);
  desktop.window({100, 100, 200, 120}, MAGENTA);
  Capturing stage(server, x, STAGE);
  const ScratchDir dir;
  // The placement follows "playing" on a later turn; asked after this answer, a shot comes after it.
  ASSERT_TRUE(takeShot(stage.process, dir, "frame").has_value());
  nlohmann::json answer;
  const auto layers = takeShot(stage.process, dir, "layers", &answer);
  ASSERT_TRUE(layers.has_value()) << answer;
  EXPECT_EQ(answer["picture"], (nlohmann::json{200, 150, 400, 300})) << answer;
  ASSERT_EQ(layers->width, 800);
  ASSERT_EQ(layers->height, 600);
  EXPECT_TRUE(near(layers->at(200 + 100, 150 + 80), MAGENTA))
      << layers->at(300, 230) << " in " << savePng(*layers, "layers");
  EXPECT_TRUE(near(layers->at(200 + 150, 150 + 250), BACKGROUND)) << layers->at(350, 400);
}

// Privacy: a left-out window that moves, resizes, restacks, unmaps and maps
// again, while another window keeps frames coming, never shows in a frame, and
// neither does the panel (which would bring its near-black dimming along).
TEST(CapturePrivacy, AnExcludedWindowNeverShowsWhateverItDoes) {
  Xvfb server({.geometry = "800x600x24", .extraArgs = {}});
  const XConnection x = server.connect();
  TestWindows desktop(x, BACKGROUND);
  const xcb_window_t ticking = desktop.window({600, 450, 100, 80}, YELLOW);
  const xcb_window_t secret = desktop.window({100, 100, 200, 120}, MAGENTA);
  Capturing stage(server, x, stageExcluding(secret));
  const ScratchDir dir;
  xcb_connection_t* c = x.get();
  // Where the panel shows the ticking window's mirror: pic's corner plus half its place.
  const xcb_rectangle_t mirrored{200 + 300 + 20, 150 + 225 + 20, 1, 1};
  for (int step = 0; step < 300; ++step) {
    const auto i = static_cast<std::uint32_t>(step);
    switch (step % 5) {
      case 0: {
        const std::uint32_t where[] = {50 + i % 400, 40 + (i * 7) % 300};
        xcb_configure_window(c, secret, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, where);
        break;
      }
      case 1: {
        const std::uint32_t size[] = {100 + i % 250, 60 + (i * 3) % 200};
        xcb_configure_window(c, secret, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        break;
      }
      case 2: {
        // Over the ticking window, under the panel, which must stay on top to be seen.
        const std::uint32_t restack[] = {ticking, i % 2 ? XCB_STACK_MODE_ABOVE : XCB_STACK_MODE_BELOW};
        xcb_configure_window(c, secret, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, restack);
        break;
      }
      case 3:
        xcb_unmap_window(c, secret);
        break;
      case 4:
        xcb_map_window(c, secret);
        break;
    }
    const std::uint32_t tick = step % 2 ? YELLOW : GREEN;
    desktop.paint(ticking, tick);
    // One frame a step: the panel shows the tick before the next change.
    ASSERT_EQ(
        awaitCheck([&] { return near(grabRoot(x, mirrored).at(0, 0), tick) ? "" : "not shown"; }, within(SETTLE_WAIT)),
        "")
        << "step " << step;
    if (step % 15 != 14) continue;
    nlohmann::json answer;
    const auto frame = takeShot(stage.process, dir, "frame", &answer);
    ASSERT_TRUE(frame.has_value()) << answer;
    ASSERT_EQ(countOf(*frame, MAGENTA), 0) << "step " << step << ": " << savePng(*frame, "privacy");
    // Where the panel lies over the background, a frame shows the background.
    ASSERT_TRUE(near(frame->at(395, 5), BACKGROUND)) << "step " << step << ": " << frame->at(395, 5);
    ASSERT_GE(answer.value("frames", 0), step) << answer;
  }
  // Nor on screen: the panel shows only frames.
  const Image screen = grabRoot(x, {0, 0, SCREEN_WIDTH, SCREEN_HEIGHT});
  EXPECT_EQ(countOf(screen, MAGENTA), 0) << savePng(screen, "privacy-screen");
}

// A window resized and back before the mirror reads it again has a new pixmap
// all the same: what it draws next shows, not the old pixmap's pixels.
TEST(CaptureWindows, AWindowResizedAndBackShowsWhatItDrawsNext) {
  Xvfb server({.geometry = "800x600x24", .extraArgs = {}});
  const XConnection x = server.connect();
  TestWindows desktop(x, BACKGROUND);
  const xcb_window_t window = desktop.window({100, 100, 200, 120}, GREEN);
  Capturing stage(server, x, STAGE);
  const ScratchDir dir;
  xcb_connection_t* c = x.get();
  for (const std::uint32_t colour : {YELLOW, MAGENTA}) {
    const std::uint32_t wider[] = {201};
    const std::uint32_t back[] = {200};
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_WIDTH, wider);
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_WIDTH, back);
    desktop.paint(window, colour);
    std::optional<Image> frame;
    const std::string seen = awaitCheck(
        [&] {
          nlohmann::json answer;
          frame = takeShot(stage.process, dir, "frame", &answer);
          if (!frame) return "no frame: " + answer.dump();
          return near(frame->at(100, 80), colour) ? std::string() : std::string("the new colour is not in the frame");
        },
        within(SETTLE_WAIT));
    EXPECT_EQ(seen, "") << (frame ? savePng(*frame, "resized-back") : std::string());
  }
}

// The parent's override-redirect windows (menus, tooltips) leave the picture
// within about a second of appearing; its ordinary windows stay.
TEST(CaptureOwnWindows, ParentsHighWindowsLeaveTheFramesByThemselves) {
  Xvfb server({.geometry = "800x600x24", .extraArgs = {}});
  const XConnection x = server.connect();
  TestWindows desktop(x, BACKGROUND);
  desktop.window({100, 100, 200, 120}, YELLOW);
  Capturing stage(server, x, STAGE);
  EXPECT_EQ(stage.playing.value("excluded", 0), 1);
  desktop.window({500, 300, 160, 100}, GREEN, true);
  const ScratchDir dir;
  std::optional<Image> frame;
  nlohmann::json answer;
  const std::string gone = awaitCheck(
      [&] {
        frame = takeShot(stage.process, dir, "frame", &answer);
        if (!frame) return std::string("no frame: ") + answer.dump();
        if (countOf(*frame, GREEN) > 0) return std::string("the parent's high window shows");
        if (answer["excluded"].size() != 2) return "excluded: " + answer["excluded"].dump();
        return std::string();
      },
      within(5s));
  EXPECT_EQ(gone, "") << (frame ? savePng(*frame, "own-window") : "");
  ASSERT_TRUE(frame.has_value());
  EXPECT_TRUE(near(frame->at(100, 80), YELLOW)) << "the parent's ordinary window left the picture";
}

// A screenshot is the whole output at its pixel size as the screen shows it:
// the panel's dimming over the desktop, and the cursor.
TEST(CaptureScreenshot, ShowsThePanelAndTheCursorAtThePixelSize) {
  Xvfb server({.geometry = "800x600x24", .extraArgs = {}});
  const XConnection x = server.connect();
  TestWindows desktop(x, BACKGROUND);
  Capturing stage(server, x, STAGE);
  xcb_warp_pointer(x.get(), XCB_NONE, x.screen().root, 0, 0, 0, 0, 100, 500);
  sync(x);
  const ScratchDir dir;
  nlohmann::json answer;
  std::optional<Image> screen;
  // The dimming fades in over a quarter of a second.
  const std::string dimmed = awaitCheck(
      [&] {
        screen = takeShot(stage.process, dir, "screen", &answer);
        if (!screen) return "no screenshot: " + answer.dump();
        const Rgb c = screen->at(700, 50);
        return c.red + c.green + c.blue <= 30 ? std::string() : "not dimmed";
      },
      within(SETTLE_WAIT));
  ASSERT_EQ(dimmed, "") << answer;
  EXPECT_EQ(answer, (nlohmann::json{{"e", "shot"}, {"path", answer["path"]}, {"ok", true}, {"why", ""}}));
  EXPECT_EQ(screen->width, SCREEN_WIDTH);
  EXPECT_EQ(screen->height, SCREEN_HEIGHT);
  // The default cursor has a white outline; the dimmed screen around it has none.
  int light = 0;
  for (int y = 490; y < 520; ++y)
    for (int x2 = 90; x2 < 120; ++x2) light += screen->at(x2, y).red > 200 ? 1 : 0;
  EXPECT_GT(light, 5) << "no cursor near (100, 500) in " << savePng(*screen, "screenshot");
}

// How many connections the server holds for process `pid`.
int clientsOf(const XConnection& x, pid_t pid) {
  xcb_connection_t* c = x.get();
  const xcb_res_client_id_spec_t all{XCB_NONE, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  std::unique_ptr<xcb_res_query_client_ids_reply_t, decltype(&std::free)> reply(
      xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &all), nullptr), &std::free);
  if (!reply) throw std::runtime_error("X-Resource QueryClientIds failed");
  int count = 0;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0; xcb_res_client_id_value_next(&it))
    if (it.data->length >= 4 && *xcb_res_client_id_value_value(it.data) == static_cast<std::uint32_t>(pid)) ++count;
  return count;
}

// Panel, capture, window list and every kind of shot share the process's one
// connection to the server.
TEST(CaptureConnection, OneForTheWholeProgram) {
  Xvfb server({.geometry = "800x600x24", .extraArgs = {}});
  const XConnection x = server.connect();
  TestWindows desktop(x, BACKGROUND);
  desktop.window({100, 100, 200, 120}, YELLOW);
  Capturing stage(server, x, STAGE);
  const ScratchDir dir;
  for (const char* what : {"screen", "frame", "layers"}) {
    nlohmann::json answer;
    EXPECT_TRUE(takeShot(stage.process, dir, what, &answer).has_value()) << what << ": " << answer;
  }
  EXPECT_EQ(clientsOf(x, stage.process.pid()), 1);
}

// A new mode for the staged output while it is captured ends the stage.
TEST(CaptureDisplayChange, ModeSwitchEndsWithDisplayChanged) {
  Xvfb server({.geometry = "800x600x24", .extraArgs = {}});
  const XConnection x = server.connect();
  TestWindows desktop(x, BACKGROUND);
  Capturing stage(server, x, STAGE);
  const std::string xrandr = "DISPLAY=" + server.display() + " xrandr";
  const std::string switchMode = xrandr + " --newmode m640 25.175 640 656 752 800 480 490 492 525 && " + xrandr +
                                 " --addmode screen m640 && " + xrandr + " --output screen --mode m640";
  ASSERT_EQ(std::system(switchMode.c_str()), 0);
  EXPECT_EQ(expectEvent(stage.process, "failed"), (nlohmann::json{{"e", "failed"}, {"why", "display-changed"}}));
  const ExitStatus status = stage.process.waitExit(within(SETTLE_WAIT));
  EXPECT_EQ(status, ExitStatus::exited(3));
}

// The server's end while frames flow: one "failed", status 3, no hang.
TEST(CaptureServerGone, KilledServerEndsTheStageOnce) {
  std::optional<Xvfb> server(std::in_place, XvfbOptions{.geometry = "800x600x24", .extraArgs = {}});
  std::optional<Capturing> stage;
  {
    const XConnection x = server->connect();
    TestWindows desktop(x, BACKGROUND);
    stage.emplace(*server, x, STAGE);
  }
  server.reset();
  const auto failed = stage->process.nextEvent(within(SETTLE_WAIT));
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->value("e", ""), "failed") << *failed;
  EXPECT_EQ(stage->process.waitExit(within(SETTLE_WAIT)), ExitStatus::exited(3));
  EXPECT_FALSE(stage->process.nextEvent(within(1s)).has_value()) << "a second event";
}

}  // namespace
}  // namespace wrenmoor::e2e

namespace wrenmoor::e2e {
namespace {

// Without a compositing manager the panel paints what lies below it. A window
// that changed while the stage played shows through the fading panel as it
// is now, not as it was when the panel came: the fade blends towards its new
// colour, never its old one.
TEST(CaptureLeave, TheFadeShowsTheDesktopAsItIsNow) {
  Xvfb server({.geometry = "800x600x24", .extraArgs = {}});
  const XConnection x = server.connect();
  TestWindows desktop(x, BACKGROUND);
  const xcb_window_t window = desktop.window({620, 460, 150, 100}, YELLOW);
  Capturing stage(server, x, STAGE);
  const xcb_rectangle_t point{690, 510, 1, 1};  // over the window, outside the picture
  Rgb staged;
  ASSERT_EQ(awaitCheck(
                [&] {
                  staged = grabRoot(x, point).at(0, 0);
                  return staged.red + staged.green + staged.blue <= 30 ? "" : "not dimmed";
                },
                within(SETTLE_WAIT)),
            "");
  desktop.paint(window, MAGENTA);
  // The mirror has taken the change: the window is magenta in frames.
  const ScratchDir dir;
  ASSERT_EQ(awaitCheck(
                [&] {
                  const auto frame = takeShot(stage.process, dir, "frame");
                  return frame && near(frame->at(345, 255), MAGENTA) ? "" : "not in the frames yet";
                },
                within(SETTLE_WAIT)),
            "");

  ASSERT_TRUE(stage.process.send(R"({"t":"leave","now":true})"));
  const std::vector<Rgb> samples = sampleFade(stage.process, x, point, within(SETTLE_WAIT));
  EXPECT_EQ(stage.process.waitExit(), ExitStatus::exited(0));
  // Towards magenta: red and blue rise together, green stays dark. Towards the
  // old yellow, green would rise and blue would not.
  int towardsNow = 0;
  int towardsBefore = 0;
  for (const Rgb& c : samples) {
    towardsNow += c.red > staged.red + 6 && c.red < 249 && c.blue > staged.blue + 6 && c.blue < 249 && c.green <= 10;
    towardsBefore += c.green > staged.green + 6;
  }
  std::ostringstream seen;
  for (const Rgb& c : samples) seen << c << " ";
  EXPECT_GT(towardsNow, 0) << samples.size() << " samples: " << seen.str();
  EXPECT_EQ(towardsBefore, 0) << "the fade showed the window's old colour: " << seen.str();
}

}  // namespace
}  // namespace wrenmoor::e2e
