// Windows the parent names stay out of the mirror whatever they do around the
// "stage" command: named before they exist, or withdrawn and taken in again by
// a window manager just as the command comes. And two stages on one output
// leave each other's panels out, so a still desktop makes no frames.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/desktop_session.h"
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
constexpr std::uint32_t BACKGROUND = 0x008080;
constexpr std::uint32_t MAGENTA = 0xff00ff;
constexpr std::uint32_t YELLOW = 0xffff00;
constexpr std::uint32_t GREEN = 0x00ff00;

constexpr const char* STAGE = R"({"t":"stage","pic":{"x":200,"y":150,"width":400,"height":300}})";

std::string stageExcluding(xcb_window_t window) {
  return R"({"t":"stage","pic":{"x":200,"y":150,"width":400,"height":300},"exclude":[)" + std::to_string(window) + "]}";
}

// The program as the test's child, playing `stage`.
struct Playing {
  Playing(const Xvfb& server, const XConnection& x, const std::string& stage)
      : process({std::to_string(activeOutput(x).output), std::to_string(getpid())}, server.environment()) {
    expectEvent(process, "ready");
    process.send(stage);
    playing = expectEvent(process, "playing");
  }
  StageProcess process;
  nlohmann::json playing;
};

// A frame composed after the ticking window, whose middle the picture shows
// at `probe`, showed `tick` (so after whatever the test did before painting
// it), with its answer in `answer`.
std::optional<Image> frameAfterTick(StageProcess& stage, const ScratchDir& dir, std::uint32_t tick, xcb_point_t probe,
                                    nlohmann::json& answer) {
  std::optional<Image> frame;
  const std::string seen = awaitCheck(
      [&] {
        frame = takeShot(stage, dir, "frame", &answer);
        if (!frame) return "no frame: " + answer.dump();
        return near(frame->at(probe.x, probe.y), tick) ? std::string()
                                                       : std::string("the tick is not in the frame yet");
      },
      within(SETTLE_WAIT));
  EXPECT_EQ(seen, "");
  return frame;
}

// The stage's "layers" shot shows no pixel of the named window; a failure
// names the PNG it saved as `png`.
void expectLayersWithoutNamed(StageProcess& stage, const ScratchDir& dir, const char* png) {
  nlohmann::json answer;
  const auto layers = takeShot(stage, dir, "layers", &answer);
  ASSERT_TRUE(layers.has_value()) << answer;
  EXPECT_EQ(countOf(*layers, MAGENTA), 0) << savePng(*layers, png);
}

// An application may tell its parent the id of a window it has yet to make:
// once it makes and maps it, the window stays out of every frame and of the
// "layers" shot, goes under the panel, and frames say they left it out.
TEST(NamedWindows, AWindowNamedBeforeItExistsNeverShows) {
  Xvfb server({.geometry = "800x600x24", .extraArgs = {}});
  const XConnection x = server.connect();
  TestWindows desktop(x, BACKGROUND);
  const xcb_window_t ticking = desktop.window({600, 450, 100, 80}, YELLOW);
  xcb_connection_t* c = x.get();
  const xcb_window_t secret = xcb_generate_id(c);
  Playing stage(server, x, stageExcluding(secret));
  EXPECT_EQ(stage.playing.value("excluded", 0), 1) << "only the panel is there to leave out yet";

  const std::uint32_t values[] = {MAGENTA};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, secret, x.screen().root, 100, 100, 200, 120, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
  xcb_map_window(c, secret);
  desktop.paint(ticking, GREEN);

  const ScratchDir dir;
  nlohmann::json answer;
  // The ticking window's middle, at half its place.
  const auto frame = frameAfterTick(stage.process, dir, GREEN, {325, 245}, answer);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(countOf(*frame, MAGENTA), 0) << savePng(*frame, "named-before");
  EXPECT_TRUE(near(frame->at(100, 80), BACKGROUND)) << frame->at(100, 80);
  EXPECT_EQ(answer["excluded"].size(), 2u) << "the frame left out the panel and the new window: " << answer;
  ASSERT_NO_FATAL_FAILURE(expectLayersWithoutNamed(stage.process, dir, "named-before-layers"));
  // Mapped without a window manager, the window comes up above the panel,
  // which must notice and put it back below: that takes the program a few
  // round trips, which a loaded machine may stretch past the shots above.
  Image screen = grabRoot(x, {0, 0, 800, 600});
  const std::string covered = awaitCheck(
      [&] {
        screen = grabRoot(x, {0, 0, 800, 600});
        return countOf(screen, MAGENTA) == 0 ? std::string() : std::string("the window shows on the screen");
      },
      within(SETTLE_WAIT));
  EXPECT_EQ(covered, "") << savePng(screen, "named-before-screen");
}

// Under a window manager a named client that is withdrawn and mapped again is
// put in a new frame, which for a moment holds nothing the manager has marked
// as its client. "stage" sent again just then keeps the client, and its frame
// with the decorations, out of the picture.
TEST(NamedWindows, AClientMappedAgainAsStageComesStaysOut) {
  Xvfb server({.geometry = "800x600x24", .extraArgs = {}});
  const XConnection x = server.connect();
  TestWindows desktop(x, BACKGROUND);
  DesktopSession session(server, x);
  session.startWindowManager(WindowManager::Openbox);
  const xcb_window_t ticking = desktop.window({560, 420, 160, 120}, YELLOW);
  const auto tickingFrame = awaitFramed(x, ticking, within(SETTLE_WAIT));
  ASSERT_TRUE(tickingFrame) << session.messages();
  // The middle of its frame lies inside the client, whatever the decorations.
  const xcb_point_t probe{static_cast<std::int16_t>((tickingFrame->x + tickingFrame->width / 2) / 2),
                          static_cast<std::int16_t>((tickingFrame->y + tickingFrame->height / 2) / 2)};
  const xcb_window_t secret = desktop.window({100, 100, 200, 120}, MAGENTA);
  ASSERT_TRUE(awaitFramed(x, secret, within(SETTLE_WAIT))) << session.messages();
  Playing stage(server, x, stageExcluding(secret));
  const ScratchDir dir;
  xcb_connection_t* c = x.get();
  for (int round = 0; round < 6; ++round) {
    xcb_unmap_window(c, secret);
    sync(x);
    xcb_map_window(c, secret);
    sync(x);
    ASSERT_TRUE(stage.process.send(stageExcluding(secret)));
    const auto frame = awaitFramed(x, secret, within(SETTLE_WAIT));
    ASSERT_TRUE(frame) << "round " << round << ": " << session.messages();
    const std::uint32_t tick = round % 2 ? YELLOW : GREEN;
    desktop.paint(ticking, tick);
    nlohmann::json answer;
    const auto image = frameAfterTick(stage.process, dir, tick, probe, answer);
    ASSERT_TRUE(image.has_value()) << "round " << round;
    EXPECT_EQ(countOf(*image, MAGENTA), 0) << "round " << round << ": " << savePng(*image, "remapped");
    // Where the decorations are, above the client, the frame shows the desktop.
    EXPECT_TRUE(near(image->at((frame->x + frame->width / 2) / 2, (frame->y + 2) / 2), BACKGROUND))
        << "round " << round << ": the frame's decorations show in " << savePng(*image, "remapped");
  }
}

// A window redirected as the stage comes gets a pixmap holding what the
// screen showed where it lies; a shaped one never paints outside its shape.
// What the screen showed there (a window left out) appears in no frame nor
// "layers" shot, before or after that window moves away; the shape does.
TEST(NamedWindows, AShapedWindowOverOneLeftOutShowsNothingOfIt) {
  Xvfb server({.geometry = "800x600x24", .extraArgs = {}});
  const XConnection x = server.connect();
  TestWindows desktop(x, BACKGROUND);
  const xcb_window_t secret = desktop.window({100, 100, 300, 200}, MAGENTA);
  const xcb_window_t shaped = desktop.window({200, 150, 300, 200}, YELLOW);
  const xcb_rectangle_t kept{0, 0, 60, 40};  // its top-left corner alone
  xcb_connection_t* c = x.get();
  xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, shaped, 0, 0, 1, &kept);
  sync(x);
  Playing stage(server, x, stageExcluding(secret));
  const ScratchDir dir;
  for (const char* when : {"at the start", "with the secret moved away"}) {
    nlohmann::json answer;
    const auto frame = takeShot(stage.process, dir, "frame", &answer);
    ASSERT_TRUE(frame.has_value()) << when << ": " << answer;
    EXPECT_EQ(countOf(*frame, MAGENTA), 0) << when << ": " << savePng(*frame, "shaped");
    // At half their coordinates: the shape, and beside it, inside the window
    // but outside its shape, over where the secret lies, the background.
    EXPECT_TRUE(near(frame->at(115, 85), YELLOW)) << when << ": " << frame->at(115, 85);
    EXPECT_TRUE(near(frame->at(150, 110), BACKGROUND)) << when << ": " << frame->at(150, 110);
    ASSERT_NO_FATAL_FAILURE(expectLayersWithoutNamed(stage.process, dir, "shaped-layers")) << when;
    const std::uint32_t away[] = {600, 450};
    xcb_configure_window(c, secret, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, away);
    sync(x);
  }
}

// A child window of `parent`, mapped, filled with `colour`; `id` when given
// (an id named before the window exists).
xcb_window_t childWindow(const XConnection& x, xcb_window_t parent, xcb_rectangle_t r, std::uint32_t colour,
                         xcb_window_t id = XCB_NONE) {
  xcb_connection_t* c = x.get();
  const xcb_window_t w = id != XCB_NONE ? id : xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, parent, r.x, r.y, r.width, r.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, &colour);
  xcb_map_window(c, w);
  sync(x);
  return w;
}

// A named window deep inside another application's window, made inside one
// after the stage came, or taken from one application's window into
// another's (as an embedded window is) never shows: the window that holds it
// is left out, and only that one.
TEST(NamedWindows, ANamedWindowInsideAnotherStaysOutWhereverItGoes) {
  constexpr std::uint32_t BLUE = 0x0000ff;
  constexpr std::uint32_t ORANGE = 0xff8000;
  enum class Case { NineDeep, MadeInsideLater, MovedIntoAnother };
  for (const Case which : {Case::NineDeep, Case::MadeInsideLater, Case::MovedIntoAnother}) {
    const std::string name = which == Case::NineDeep          ? "nine deep"
                             : which == Case::MadeInsideLater ? "made inside later"
                                                              : "moved into another";
    Xvfb server({.geometry = "800x600x24", .extraArgs = {}});
    const XConnection x = server.connect();
    TestWindows desktop(x, BACKGROUND);
    xcb_connection_t* c = x.get();
    const xcb_window_t ticking = desktop.window({600, 450, 100, 80}, YELLOW);
    const xcb_window_t first = desktop.window({50, 50, 300, 200}, BLUE);
    const xcb_window_t second = desktop.window({420, 50, 300, 200}, ORANGE);
    const xcb_window_t socket = childWindow(x, second, {20, 20, 200, 150}, ORANGE);
    xcb_window_t secret = xcb_generate_id(c);
    if (which == Case::NineDeep) {
      xcb_window_t holder = first;
      for (int level = 0; level < 8; ++level) holder = childWindow(x, holder, {2, 2, 280, 180}, BLUE);
      childWindow(x, holder, {10, 10, 200, 120}, MAGENTA, secret);
    } else if (which == Case::MovedIntoAnother) {
      childWindow(x, first, {10, 10, 200, 120}, MAGENTA, secret);
    }
    Playing stage(server, x, stageExcluding(secret));
    const ScratchDir dir;
    nlohmann::json answer;
    // Once the stage has settled, so that nothing else has the windows read again.
    desktop.paint(ticking, GREEN);
    ASSERT_TRUE(frameAfterTick(stage.process, dir, GREEN, {325, 245}, answer).has_value()) << name;
    if (which == Case::MadeInsideLater) childWindow(x, first, {10, 10, 200, 120}, MAGENTA, secret);
    if (which == Case::MovedIntoAnother) {
      xcb_reparent_window(c, secret, socket, 10, 10);
      sync(x);
    }
    desktop.paint(ticking, YELLOW);
    const auto frame = frameAfterTick(stage.process, dir, YELLOW, {325, 245}, answer);
    ASSERT_TRUE(frame.has_value()) << name;
    EXPECT_EQ(countOf(*frame, MAGENTA), 0) << name << ": " << savePng(*frame, "nested");
    // The window that holds it now is out of the picture, the other one in.
    const bool firstHolds = which != Case::MovedIntoAnother;
    EXPECT_EQ(countOf(*frame, BLUE) == 0, firstHolds) << name << ": " << savePng(*frame, "nested");
    EXPECT_EQ(countOf(*frame, ORANGE) == 0, !firstHolds) << name << ": " << savePng(*frame, "nested");
    ASSERT_NO_FATAL_FAILURE(expectLayersWithoutNamed(stage.process, dir, "nested-layers")) << name;
  }
}

// The root named among the windows to leave out holds every window but is in
// no picture: nothing is left out for it, and windows that come later still
// show (the root's own events keep coming).
TEST(NamedWindows, TheRootNamedLeavesNothingOut) {
  Xvfb server({.geometry = "800x600x24", .extraArgs = {}});
  const XConnection x = server.connect();
  TestWindows desktop(x, BACKGROUND);
  const xcb_window_t ticking = desktop.window({600, 450, 100, 80}, YELLOW);
  Playing stage(server, x, stageExcluding(x.screen().root));
  desktop.window({100, 100, 200, 120}, MAGENTA);
  desktop.paint(ticking, GREEN);
  const ScratchDir dir;
  nlohmann::json answer;
  const auto frame = frameAfterTick(stage.process, dir, GREEN, {325, 245}, answer);
  ASSERT_TRUE(frame.has_value());
  EXPECT_GT(countOf(*frame, MAGENTA), 0) << savePng(*frame, "root-named");
}

// A window with no background (as toolkits make them) that a named window lay
// over when the stage came. Redirected by the stage, its pixmap holds what the
// screen showed there, the named window's pixels: they must not show in its
// place even while its application has not drawn that part again. Redirected
// long before by a compositing manager, its pixmap holds what its application
// drew, which shows. The rest of the window shows as it was either way.
TEST(NamedWindows, AWindowThatWasBelowANamedOneNeverShowsItsPixels) {
  for (const bool compositing : {false, true}) {
    SCOPED_TRACE(compositing ? "under a compositing manager" : "with no compositing manager");
    Xvfb server({.geometry = "800x600x24", .extraArgs = {}});
    const XConnection x = server.connect();
    DesktopSession session(server, x);
    if (compositing) session.startCompositor(Compositor::Picom);
    TestWindows desktop(x, BACKGROUND);
    xcb_connection_t* c = x.get();
    const xcb_window_t below = xcb_generate_id(c);
    const std::uint32_t exposures = XCB_EVENT_MASK_EXPOSURE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, below, x.screen().root, 100, 100, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &exposures);
    xcb_map_window(c, below);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, below, XCB_GC_FOREGROUND, &GREEN);
    const xcb_rectangle_t all{0, 0, 300, 200};
    xcb_poly_fill_rectangle(c, below, gc, 1, &all);
    const xcb_window_t secret = desktop.window({200, 150, 150, 100}, MAGENTA);
    const std::string shown = awaitCheck(
        [&] {
          return countOf(grabRoot(x, {0, 0, 800, 600}), MAGENTA) > 0 ? std::string()
                                                                     : std::string("the named window is not shown");
        },
        within(SETTLE_WAIT));
    ASSERT_EQ(shown, "");
    while (const Owned<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
    }

    Playing stage(server, x, stageExcluding(secret));
    const ScratchDir dir;
    nlohmann::json answer;
    const auto frame = takeShot(stage.process, dir, "frame", &answer);
    ASSERT_TRUE(frame.has_value()) << answer;
    EXPECT_EQ(countOf(*frame, MAGENTA), 0) << savePng(*frame, "below-named");
    // The frame is the display at half size: the window's corner that nothing
    // covered, and where the named window lies.
    EXPECT_TRUE(near(frame->at(60, 60), GREEN)) << frame->at(60, 60);
    if (compositing) {
      EXPECT_TRUE(near(frame->at(130, 100), GREEN)) << savePng(*frame, "below-named-kept");
    }
    ASSERT_NO_FATAL_FAILURE(expectLayersWithoutNamed(stage.process, dir, "below-named-layers"));

    // The application draws what it is asked to again: the part shows as it
    // draws it from then on.
    sync(x);
    while (const Owned<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
      if ((event->response_type & 0x7f) != XCB_EXPOSE) continue;
      const auto& expose = reinterpret_cast<const xcb_expose_event_t&>(*event);
      const xcb_rectangle_t part{static_cast<std::int16_t>(expose.x), static_cast<std::int16_t>(expose.y), expose.width,
                                 expose.height};
      xcb_poly_fill_rectangle(c, below, gc, 1, &part);
    }
    sync(x);
    EXPECT_TRUE(frameAfterTick(stage.process, dir, GREEN, {130, 100}, answer).has_value());
  }
}

// The same under a window manager with no compositing manager: the window
// below is a client inside a frame, whose pixmap holds both, and the frame of
// the named window is what lay over it.
TEST(NamedWindows, AFramedWindowThatWasBelowANamedOneNeverShowsItsPixels) {
  Xvfb server({.geometry = "800x600x24", .extraArgs = {}});
  const XConnection x = server.connect();
  DesktopSession session(server, x);
  session.startWindowManager(WindowManager::Openbox);
  TestWindows desktop(x, BACKGROUND);
  xcb_connection_t* c = x.get();
  const xcb_window_t below = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, below, x.screen().root, 0, 0, 400, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_map_window(c, below);
  const auto belowFrame = awaitFramed(x, below, within(SETTLE_WAIT));
  ASSERT_TRUE(belowFrame) << session.messages();
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, below, XCB_GC_FOREGROUND, &GREEN);
  const xcb_rectangle_t all{0, 0, 400, 300};
  xcb_poly_fill_rectangle(c, below, gc, 1, &all);
  const xcb_window_t secret = desktop.window({0, 0, 120, 80}, MAGENTA);
  ASSERT_TRUE(awaitFramed(x, secret, within(SETTLE_WAIT))) << session.messages();
  // Over the middle of the client below, wherever the manager placed both.
  const std::uint32_t place[] = {static_cast<std::uint32_t>(belowFrame->x + 150),
                                 static_cast<std::uint32_t>(belowFrame->y + 150)};
  xcb_configure_window(c, secret, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
  Image screen = grabRoot(x, {0, 0, 800, 600});
  const std::string over = awaitCheck(
      [&] {
        screen = grabRoot(x, {0, 0, 800, 600});
        return near(screen.at(belowFrame->x + 200, belowFrame->y + 180), MAGENTA)
                   ? std::string()
                   : std::string("the named window is not over the other");
      },
      within(SETTLE_WAIT));
  ASSERT_EQ(over, "") << savePng(screen, "framed-below-screen") << session.messages();

  Playing stage(server, x, stageExcluding(secret));
  const ScratchDir dir;
  nlohmann::json answer;
  const auto frame = takeShot(stage.process, dir, "frame", &answer);
  ASSERT_TRUE(frame.has_value()) << answer;
  EXPECT_EQ(countOf(*frame, MAGENTA), 0) << savePng(*frame, "framed-below");
  ASSERT_NO_FATAL_FAILURE(expectLayersWithoutNamed(stage.process, dir, "framed-below-layers"));
}

// The "frames" count of `stage`'s latest frame.
std::int64_t framesOf(StageProcess& stage, const ScratchDir& dir) {
  nlohmann::json answer;
  takeShot(stage, dir, "frame", &answer);
  return answer.value("frames", std::int64_t{-1});
}

// Two stages of one output: each leaves the other's panel out as it does its
// own, so neither mirrors the other's repaints and a still desktop lets both
// go quiet.
TEST(TwoStages, OnOneOutputBothGoQuietOnAStillDesktop) {
  Xvfb server({.geometry = "800x600x24", .extraArgs = {}});
  const XConnection x = server.connect();
  TestWindows desktop(x, BACKGROUND);
  desktop.window({100, 100, 200, 120}, YELLOW);
  Playing first(server, x, STAGE);
  Playing second(server, x, R"({"t":"stage","pic":{"x":100,"y":100,"width":300,"height":200}})");
  const ScratchDir dir;
  std::vector<std::int64_t> before{framesOf(first.process, dir), framesOf(second.process, dir)};
  // Quiet: no new frame in either over half a second, once the moves settled.
  const std::string quiet = awaitCheck(
      [&] {
        std::this_thread::sleep_for(500ms);
        const std::vector<std::int64_t> now{framesOf(first.process, dir), framesOf(second.process, dir)};
        const bool still = now == before;
        const std::string seen = std::to_string(now[0]) + " and " + std::to_string(now[1]) + " frames";
        before = now;
        return still ? std::string() : seen;
      },
      within(SETTLE_WAIT));
  EXPECT_EQ(quiet, "") << "the stages keep mirroring each other";
  const auto frame = takeShot(first.process, dir, "frame");
  ASSERT_TRUE(frame.has_value());
  EXPECT_TRUE(near(frame->at(300, 250), BACKGROUND)) << "the other panel shows: " << savePng(*frame, "two-stages");
}

}  // namespace
}  // namespace wrenmoor::e2e
