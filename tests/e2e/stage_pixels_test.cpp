// The stage on a real screen: with --fake the program shows its simulated picture
// shrunk into "pic" over a dimmed screen, with the arrow where "pointer" put it;
// the "layers" snapshot and the root window's pixels both show that; a fade
// really blends with the desktop beneath, with and without a compositing
// manager; and "through" decides whether a click reaches the window below.
#include <cairo.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "support/desktop_session.h"
#include "support/fade_sampling.h"
#include "support/outputs.h"
#include "support/screen_image.h"
#include "support/stage_process.h"
#include "support/xvfb.h"

namespace wrenmoor::e2e {
namespace {

using namespace std::chrono_literals;

// Generous: two busy cores may serve several X servers and programs at once.
constexpr auto SETTLE_WAIT = 20s;

constexpr int SCREEN_WIDTH = 800;
constexpr int SCREEN_HEIGHT = 600;
// Where the picture goes, and where the arrow's tip points (inside the picture,
// so that its black fill shows against the picture).
constexpr xcb_rectangle_t PIC{100, 80, 400, 300};
constexpr int TIP_X = 300;
constexpr int TIP_Y = 200;
constexpr const char* STAGE_COMMAND = R"({"t":"stage","pic":{"x":100,"y":80,"width":400,"height":300}})";
constexpr const char* POINTER_COMMAND = R"({"t":"pointer","on":true,"x":300,"y":200})";

// The desktop beneath: a solid root with a window of the test's own in a colour
// of its own, away from the picture.
constexpr std::uint32_t ROOT_COLOUR = 0x336699;
constexpr std::uint32_t WINDOW_COLOUR = 0xff00ff;
constexpr xcb_rectangle_t DESKTOP_WINDOW{560, 400, 200, 150};

Image grabScreen(const XConnection& x) { return grabRoot(x, {0, 0, SCREEN_WIDTH, SCREEN_HEIGHT}); }

// Paints the root in ROOT_COLOUR and maps an override-redirect window in
// WINDOW_COLOUR at DESKTOP_WINDOW; `events` are selected on that window.
xcb_window_t makeDesktop(const XConnection& x, std::uint32_t events = 0) {
  xcb_connection_t* c = x.get();
  const xcb_window_t root = x.screen().root;
  xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXEL, &ROOT_COLOUR);
  xcb_clear_area(c, 0, root, 0, 0, 0, 0);
  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t values[] = {WINDOW_COLOUR, 1, events};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, DESKTOP_WINDOW.x, DESKTOP_WINDOW.y, DESKTOP_WINDOW.width,
                    DESKTOP_WINDOW.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_map_window(c, window);
  sync(x);
  return window;
}

bool viewable(const XConnection& x, xcb_window_t window) {
  const Owned<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(x.get(), xcb_get_window_attributes(x.get(), window), nullptr));
  return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// The program started with --fake on `server`.
struct PlayingStage {
  PlayingStage(const Xvfb& server, const XConnection& x)
      : process({std::to_string(activeOutput(x).output), std::to_string(getpid()), "--fake"}, server.environment()) {}
  StageProcess process;
  xcb_window_t panel = XCB_NONE;  // as "ready" names it
  Clock::time_point playingAt;    // when "playing" came
};

// Starts the program and drives it to "playing" with the picture in PIC and
// its panel on screen; the arrow shown with its tip at TIP unless `pointer` is false.
void startPlaying(std::optional<PlayingStage>& stage, const Xvfb& server, const XConnection& x, bool pointer = true) {
  stage.emplace(server, x);
  const nlohmann::json ready = expectEvent(stage->process, "ready");
  ASSERT_FALSE(ready.is_null());
  stage->panel = ready.at("wid").get<xcb_window_t>();
  ASSERT_TRUE(stage->process.send(STAGE_COMMAND));
  ASSERT_FALSE(expectEvent(stage->process, "playing").is_null());
  stage->playingAt = Clock::now();
  if (pointer) {
    ASSERT_TRUE(stage->process.send(POINTER_COMMAND));
  }
  // "playing" is written as the panel is mapped; the server may see the map later.
  ASSERT_EQ(
      awaitCheck([&] { return viewable(x, stage->panel) ? "" : "the panel is not viewable"; }, within(SETTLE_WAIT)),
      "");
}

bool near(const Rgb& c, int red, int green, int blue, int tolerance) {
  return std::abs(c.red - red) <= tolerance && std::abs(c.green - green) <= tolerance &&
         std::abs(c.blue - blue) <= tolerance;
}

struct Probe {
  const char* what;
  int x, y;
  std::function<bool(const Rgb&)> holds;
};

bool reddish(const Rgb& c) { return c.red > 200 && c.green < 100 && c.blue < 100; }
bool greenish(const Rgb& c) { return c.green > 200 && c.red < 100 && c.blue < 100; }
bool nearBlack(const Rgb& c) { return c.red <= 10 && c.green <= 10 && c.blue <= 10; }
bool black(const Rgb& c) { return c.red <= 40 && c.green <= 40 && c.blue <= 40; }
bool white(const Rgb& c) { return c.red >= 180 && c.green >= 180 && c.blue >= 180; }
// The simulated picture's blue gradient.
bool pictureBlue(const Rgb& c) { return c.blue > 90 && c.blue > c.red + 20 && c.red < 180; }

// The stage at rest as commanded: the simulated picture exactly in PIC (red
// square at its top-left corner, green at its bottom-right), near-black around
// it, and the arrow (black with a white outline) with its tip at TIP. An empty
// string, or what is wrong.
std::string arrangementOf(const Image& image) {
  const int left = PIC.x, top = PIC.y, right = PIC.x + PIC.width, bottom = PIC.y + PIC.height;
  // The simulated picture is the display's size shrunk into PIC: its 40-point squares are 20 pixels here.
  const std::vector<Probe> probes = {
      {"red square at the picture's top-left corner", left + 1, top + 1, reddish},
      {"red square, inside", left + 15, top + 15, reddish},
      {"picture right of the red square", left + 30, top + 10, pictureBlue},
      {"green square at the picture's bottom-right corner", right - 2, bottom - 2, greenish},
      {"green square, inside", right - 15, bottom - 15, greenish},
      {"picture left of the green square", right - 30, bottom - 10, pictureBlue},
      {"dimmed, left of the picture", left - 3, top + 150, nearBlack},
      {"dimmed, above the picture", left + 200, top - 3, nearBlack},
      {"dimmed, right of the picture", right + 2, top + 150, nearBlack},
      {"dimmed, below the picture", left + 200, bottom + 2, nearBlack},
      {"dimmed, the screen's top-left corner", 0, 0, nearBlack},
      {"dimmed, the screen's bottom-right corner", SCREEN_WIDTH - 1, SCREEN_HEIGHT - 1, nearBlack},
      {"dimmed, over the desktop's window", DESKTOP_WINDOW.x + 100, DESKTOP_WINDOW.y + 75, nearBlack},
      {"picture above and left of the arrow's tip", TIP_X - 6, TIP_Y - 6, pictureBlue},
      {"arrow's black fill", TIP_X + 3, TIP_Y + 9, black},
      {"arrow's white outline on its left edge", TIP_X, TIP_Y + 9, white},
      {"picture right of the arrow's edge", TIP_X + 10, TIP_Y + 3, pictureBlue},
  };
  std::string wrong;
  for (const Probe& probe : probes) {
    const Rgb c = image.at(probe.x, probe.y);
    if (probe.holds(c)) continue;
    std::ostringstream line;
    line << probe.what << " at (" << probe.x << ", " << probe.y << ") is " << c << "\n";
    wrong += line.str();
  }
  // The arrow's tip is at the commanded point: the outline reaches it.
  bool tipDrawn = false;
  for (int dy = -1; dy <= 2; ++dy)
    for (int dx = -1; dx <= 1; ++dx) tipDrawn = tipDrawn || white(image.at(TIP_X + dx, TIP_Y + dy));
  if (!tipDrawn) wrong += "no white outline at the arrow's tip\n";
  return wrong;
}

// (a) and (b): once the move settled, the "layers" snapshot and the screen show
// the same arrangement; the other snapshot kinds have nothing to give.
TEST(StagePixels, LayersSnapshotAndScreenShowThePlacedPictureAndTheArrow) {
  Xvfb server({.geometry = "800x600x24", .extraArgs = {}});
  const XConnection x = server.connect();
  makeDesktop(x);
  std::optional<PlayingStage> stage;
  ASSERT_NO_FATAL_FAILURE(startPlaying(stage, server, x));

  // The move lasts 0.56 s: the screen shows the arrangement once it is over.
  Image screen;
  const std::string settled = awaitCheck(
      [&] {
        screen = grabScreen(x);
        return arrangementOf(screen);
      },
      within(SETTLE_WAIT));
  EXPECT_EQ(settled, "") << "the screen, saved as " << savePng(screen, "stage-screen");

  const std::string path = testing::TempDir() + "stage-layers-" + std::to_string(getpid()) + ".png";
  std::remove(path.c_str());
  ASSERT_TRUE(stage->process.send(R"({"t":"shot","what":"layers","path":")" + path + R"("})"));
  const nlohmann::json shot = expectEvent(stage->process, "shot");
  ASSERT_FALSE(shot.is_null());
  EXPECT_EQ(shot, (nlohmann::json{{"e", "shot"},
                                  {"path", path},
                                  {"ok", true},
                                  {"picture", {100, 80, 400, 300}},
                                  {"night", 1},
                                  {"pointer", true}}));
  const auto layers = readPng(path);
  ASSERT_TRUE(layers.has_value()) << path << " is no PNG";
  EXPECT_EQ(layers->width, SCREEN_WIDTH);
  EXPECT_EQ(layers->height, SCREEN_HEIGHT);
  if (layers->width == SCREEN_WIDTH && layers->height == SCREEN_HEIGHT) {
    EXPECT_EQ(arrangementOf(*layers), "") << "the layers snapshot " << path;
  }
  std::remove(path.c_str());

  const struct {
    const char* what;
    const char* why;
  } others[] = {{"frame", "no-frame"}, {"screen", "unavailable"}, {"Layers", "unavailable"}};
  for (const auto& other : others) {
    SCOPED_TRACE(other.what);
    ASSERT_TRUE(
        stage->process.send(R"({"t":"shot","what":")" + std::string(other.what) + R"(","path":")" + path + R"("})"));
    const nlohmann::json answer = expectEvent(stage->process, "shot");
    ASSERT_FALSE(answer.is_null());
    EXPECT_EQ(answer, (nlohmann::json{{"e", "shot"}, {"path", path}, {"ok", false}, {"why", other.why}}));
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "a file was written for \"" << other.what << "\"";
  }
}

// An exposure repaints: a window put over the panel and taken away again
// leaves the stage showing as before, not the window's pixels (the panel has
// no background for the server to fill in). Without Composite the server
// offers no ARGB visual and keeps no pixmap of the panel that could fill the
// exposed part in on its own, so the panel itself must.
TEST(StagePixels, ExposedPartsArePaintedAgain) {
  Xvfb server({.geometry = "800x600x24", .extraArgs = {"-extension", "Composite"}});
  const XConnection x = server.connect();
  makeDesktop(x);
  std::optional<PlayingStage> stage;
  ASSERT_NO_FATAL_FAILURE(startPlaying(stage, server, x));
  Image screen;
  const auto arranged = [&] {
    screen = grabScreen(x);
    return arrangementOf(screen);
  };
  ASSERT_EQ(awaitCheck(arranged, within(SETTLE_WAIT)), "")
      << "the screen, saved as " << savePng(screen, "stage-screen");
  // The move (0.56 s) and the fade are long over: no animation frame would
  // paint over what the exposure leaves.
  std::this_thread::sleep_until(stage->playingAt + 2s);

  // Over the picture's top-left corner and the dimming beside it; mapped last, so on top.
  xcb_connection_t* c = x.get();
  const xcb_window_t cover = xcb_generate_id(c);
  const std::uint32_t values[] = {0xffff00, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, cover, x.screen().root, 50, 50, 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, cover);
  sync(x);
  Rgb covered;
  ASSERT_EQ(awaitCheck(
                [&] {
                  covered = grabRoot(x, {60, 60, 1, 1}).at(0, 0);
                  return near(covered, 0xff, 0xff, 0x00, 0) ? "" : "not covered";
                },
                within(SETTLE_WAIT)),
            "")
      << "the covering window does not show: " << covered;
  xcb_destroy_window(c, cover);
  sync(x);

  EXPECT_EQ(awaitCheck(arranged, within(SETTLE_WAIT)), "")
      << "after the exposure the screen, saved as " << savePng(screen, "stage-exposed");
}

struct FadeCase {
  const char* name;
  bool compositor;
};

void PrintTo(const FadeCase& c, std::ostream* out) { *out << c.name; }

class StageFade : public testing::TestWithParam<FadeCase> {};

// (c): "leave" with "now" fades the stage out over 0.24 s, and the screen shows
// a real blend of the dimming with the desktop beneath on the way: a colour
// strictly between the staged one and the desktop's own.
TEST_P(StageFade, LeavingBlendsWithTheDesktopBeneath) {
  Xvfb server({.geometry = "800x600x24", .extraArgs = {}});
  const XConnection x = server.connect();
  makeDesktop(x);
  DesktopSession session(server, x);
  if (GetParam().compositor) session.startCompositor(Compositor::Xcompmgr);
  std::optional<PlayingStage> stage;
  ASSERT_NO_FATAL_FAILURE(startPlaying(stage, server, x, false));

  // A point over the desktop's window, outside the picture.
  const xcb_rectangle_t point{static_cast<std::int16_t>(DESKTOP_WINDOW.x + 100),
                              static_cast<std::int16_t>(DESKTOP_WINDOW.y + 75), 1, 1};
  const Rgb desktop{0xff, 0x00, 0xff};
  Rgb staged;
  const std::string dimmed = awaitCheck(
      [&] {
        staged = grabRoot(x, point).at(0, 0);
        return nearBlack(staged) ? "" : "not dimmed";
      },
      within(SETTLE_WAIT));
  ASSERT_EQ(dimmed, "") << "over the desktop's window the screen shows " << staged;

  ASSERT_TRUE(stage->process.send(R"({"t":"leave","now":true})"));
  const std::vector<Rgb> samples = sampleFade(stage->process, x, point, within(SETTLE_WAIT));
  EXPECT_EQ(stage->process.waitExit(), ExitStatus::exited(0));
  // The panel is gone: the desktop shows as it is (a compositing manager
  // repaints a moment later).
  Rgb after;
  const std::string uncovered = awaitCheck(
      [&] {
        after = grabRoot(x, point).at(0, 0);
        return near(after, desktop.red, desktop.green, desktop.blue, 0) ? "" : "covered";
      },
      within(SETTLE_WAIT));
  EXPECT_EQ(uncovered, "") << "after the leave the screen shows " << after;

  // Strictly between with a margin a rounding cannot cross, on the channels
  // the desktop's colour has.
  const auto between = [&](const Rgb& c) {
    return c.red > staged.red + 6 && c.red < desktop.red - 6 && c.blue > staged.blue + 6 && c.blue < desktop.blue - 6 &&
           c.green <= 10;
  };
  int blended = 0;
  for (const Rgb& c : samples) blended += between(c) ? 1 : 0;
  std::ostringstream seen;
  for (const Rgb& c : samples) seen << c << " ";
  EXPECT_GT(blended, 0) << samples.size() << " samples during the fade, none between " << staged << " and " << desktop
                        << ": " << seen.str();
}

std::string fadeCaseName(const testing::TestParamInfo<FadeCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Compositing, StageFade,
                         testing::Values(FadeCase{"PlainServer", false}, FadeCase{"Xcompmgr", true}), fadeCaseName);

// Clicks at (x, y) with button 1 through XTEST.
void click(const XConnection& x, int px, int py) {
  xcb_connection_t* c = x.get();
  const xcb_window_t root = x.screen().root;
  xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, static_cast<std::int16_t>(px),
                      static_cast<std::int16_t>(py), XCB_NONE);
  xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, root, 0, 0, XCB_NONE);
  xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, root, 0, 0, XCB_NONE);
  xcb_flush(c);
}

// The next ButtonPress the connection hears of; nothing at the deadline.
std::optional<xcb_button_press_event_t> nextButtonPress(const XConnection& x, Deadline deadline) {
  for (;;) {
    while (const Owned<xcb_generic_event_t> event{xcb_poll_for_event(x.get())})
      if ((event->response_type & 0x7f) == XCB_BUTTON_PRESS)
        return reinterpret_cast<const xcb_button_press_event_t&>(*event);
    if (xcb_connection_has_error(x.get()) != 0) return std::nullopt;
    pollfd readable{xcb_get_file_descriptor(x.get()), POLLIN, 0};
    if (poll(&readable, 1, pollTimeout(deadline)) == 0) return std::nullopt;
  }
}

// (d): with "through" on, a click over the panel reaches the window below it;
// with it off, the panel takes the click (it reaches the root as the panel's).
TEST(StagePixels, ThroughDecidesWhetherAClickReachesTheWindowBelow) {
  Xvfb server({.geometry = "800x600x24", .extraArgs = {}});
  const XConnection x = server.connect();
  const xcb_window_t below = makeDesktop(x, XCB_EVENT_MASK_BUTTON_PRESS);
  // A click the panel takes goes up to the root; no other client selects it here.
  const std::uint32_t rootEvents = XCB_EVENT_MASK_BUTTON_PRESS;
  xcb_change_window_attributes(x.get(), x.screen().root, XCB_CW_EVENT_MASK, &rootEvents);
  std::optional<PlayingStage> stage;
  ASSERT_NO_FATAL_FAILURE(startPlaying(stage, server, x));
  const int px = DESKTOP_WINDOW.x + 20;
  const int py = DESKTOP_WINDOW.y + 20;

  click(x, px, py);
  const auto through = nextButtonPress(x, within(SETTLE_WAIT));
  ASSERT_TRUE(through.has_value()) << "no ButtonPress reached anyone";
  EXPECT_EQ(through->event, below) << "with \"through\" on, the click did not reach the window below";

  ASSERT_TRUE(stage->process.send(R"({"t":"through","on":false})"));
  const std::string takesInput = awaitCheck(
      [&]() -> std::string {
        const Owned<xcb_shape_get_rectangles_reply_t> input(xcb_shape_get_rectangles_reply(
            x.get(), xcb_shape_get_rectangles(x.get(), stage->panel, XCB_SHAPE_SK_INPUT), nullptr));
        return input && xcb_shape_get_rectangles_rectangles_length(input.get()) > 0 ? "" : "empty input region";
      },
      within(SETTLE_WAIT));
  ASSERT_EQ(takesInput, "") << "the panel did not start taking clicks";

  click(x, px, py);
  const auto taken = nextButtonPress(x, within(SETTLE_WAIT));
  ASSERT_TRUE(taken.has_value()) << "no ButtonPress reached anyone";
  EXPECT_EQ(taken->event, x.screen().root) << "with \"through\" off, the window below got the click";
  EXPECT_EQ(taken->child, stage->panel) << "the click was not the panel's";
}

}  // namespace
}  // namespace wrenmoor::e2e
