// A stage on a monitor that is not at the root's origin: Xorg with the dummy
// driver and two outputs side by side, a red desktop on the first and a green
// one with a blue mark on the second, which is staged. The panel lies over that
// output's CRTC alone; frames, "layers" and screenshots show that output alone,
// in its own coordinates, with the arrow where it was put. A change of the
// other output keeps the stage playing and its frames right; a change of the
// staged output ends it with "display-changed".
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/dummy_xorg.h"
#include "support/fade_sampling.h"
#include "support/outputs.h"
#include "support/scratch_dir.h"
#include "support/screen_image.h"
#include "support/stage_process.h"
#include "support/test_windows.h"

namespace wrenmoor::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto SETTLE_WAIT = 20s;

// DUMMY0 keeps its 640x480 at the origin; DUMMY1, staged, lies right of it.
constexpr const char* STAGED = "DUMMY1";
constexpr int STAGED_WIDTH = 480;
constexpr int STAGED_HEIGHT = 360;
constexpr xcb_rectangle_t STAGED_AREA{640, 0, STAGED_WIDTH, STAGED_HEIGHT};
// Half the output: frames are 240x180 and the output's pixel (x, y) shows at
// (x / 2, y / 2) in a frame and at pic's corner plus that on the panel.
constexpr xcb_rectangle_t PIC{120, 90, 240, 180};
constexpr const char* STAGE_COMMAND = R"({"t":"stage","pic":{"x":120,"y":90,"width":240,"height":180}})";
// The arrow's tip, in the staged output's points, inside the picture over green.
constexpr int TIP_X = 300;
constexpr int TIP_Y = 220;
constexpr const char* POINTER_COMMAND = R"({"t":"pointer","on":true,"x":300,"y":220})";

constexpr std::uint32_t RED = 0xff0000;
constexpr std::uint32_t GREEN = 0x00ff00;
constexpr std::uint32_t BLUE = 0x0000ff;
constexpr std::uint32_t YELLOW = 0xffff00;
// The mark on the staged output, in its own pixels.
constexpr xcb_rectangle_t MARK{40, 40, 120, 90};

// The dummy driver's outputs and the scaling blend colours more than Xvfb's.
constexpr int TOLERANCE = 40;
bool dark(const Rgb& c) { return c.red <= 12 && c.green <= 12 && c.blue <= 12; }
bool white(const Rgb& c) { return c.red >= 180 && c.green >= 180 && c.blue >= 180; }

struct Probe {
  const char* what;
  int x, y;
  std::function<bool(const Rgb&)> holds;
};

// An empty string when every probe holds in `image`, else what does not.
std::string check(const Image& image, const std::vector<Probe>& probes) {
  std::ostringstream wrong;
  for (const Probe& p : probes) {
    if (p.x >= image.width || p.y >= image.height) {
      wrong << p.what << ": (" << p.x << ", " << p.y << ") lies outside " << image.width << "x" << image.height << "\n";
      continue;
    }
    const Rgb c = image.at(p.x, p.y);
    if (!p.holds(c)) wrong << p.what << " at (" << p.x << ", " << p.y << ") is " << c << "\n";
  }
  return wrong.str();
}

std::function<bool(const Rgb&)> is(std::uint32_t colour) {
  return [colour](const Rgb& c) { return near(c, colour, TOLERANCE); };
}

// A frame of the staged output: green, with the mark (in `mark`'s colour) at half its place.
std::string frameCheck(const Image& frame, std::uint32_t mark) {
  if (frame.width != PIC.width || frame.height != PIC.height)
    return "a frame of " + std::to_string(frame.width) + "x" + std::to_string(frame.height);
  std::string wrong =
      check(frame, {{"green, top-left", 5, 5, is(GREEN)},
                    {"green, bottom-right", PIC.width - 5, PIC.height - 5, is(GREEN)},
                    {"the mark's middle", (MARK.x + MARK.width / 2) / 2, (MARK.y + MARK.height / 2) / 2, is(mark)},
                    {"green, right of the mark", (MARK.x + MARK.width) / 2 + 6, 30, is(GREEN)}});
  if (countOf(frame, RED, TOLERANCE) != 0) wrong += "the other output's red shows\n";
  return wrong;
}

// Two outputs with their desktops, and the program staging the second: playing,
// its picture in PIC and the arrow at TIP.
class SeveralMonitors : public testing::Test {
 protected:
  void SetUp() override {
    try {
      server_.emplace();
    } catch (const XorgUnavailable& error) {
      GTEST_SKIP() << error.what();
    }
    server_->setMode(STAGED, STAGED_WIDTH, STAGED_HEIGHT, {"--right-of", "DUMMY0"});
    x_.emplace(server_->connect());
    const ActiveOutput staged = outputNamed(*x_, STAGED);
    ASSERT_EQ(staged.pixels.x, STAGED_AREA.x);
    ASSERT_EQ(staged.pixels.width, STAGED_AREA.width);
    TestWindows desktop(*x_);
    desktop.window({0, 0, 640, 480}, RED);
    desktop.window(STAGED_AREA, GREEN);
    mark_ = desktop.window({static_cast<std::int16_t>(STAGED_AREA.x + MARK.x), MARK.y, MARK.width, MARK.height}, BLUE);
    // The cursor out of the way: over the dimming, below and right of the arrow.
    xcb_warp_pointer(x_->get(), XCB_NONE, x_->screen().root, 0, 0, 0, 0, STAGED_AREA.x + 400, 320);
    stage_.emplace(std::vector<std::string>{std::to_string(staged.output), std::to_string(getpid())},
                   server_->environment());
    panel_ = expectEvent(*stage_, "ready").value("wid", xcb_window_t{XCB_NONE});
    ASSERT_TRUE(stage_->send(STAGE_COMMAND));
    const nlohmann::json playing = expectEvent(*stage_, "playing");
    ASSERT_EQ(playing.value("w", 0), PIC.width) << playing;
    ASSERT_EQ(playing.value("h", 0), PIC.height) << playing;
    ASSERT_TRUE(stage_->send(POINTER_COMMAND));
  }

  // Asks for a snapshot of `what` and reads it; the answer in `answer`.
  std::optional<Image> shot(const std::string& what, nlohmann::json& answer) {
    return takeShot(*stage_, dir_, what, &answer);
  }

  // What the screen shows over the staged output, (0, 0) at its top-left corner.
  Image grabStaged() const { return grabRoot(*x_, STAGED_AREA); }

  // Waits for a frame of the staged output with the mark in `mark`.
  void expectFrames(std::uint32_t mark) {
    std::optional<Image> frame;
    nlohmann::json answer;
    const std::string wrong = awaitCheck(
        [&] {
          frame = shot("frame", answer);
          return frame ? frameCheck(*frame, mark) : "no frame: " + answer.dump();
        },
        within(SETTLE_WAIT));
    EXPECT_EQ(wrong, "") << (frame ? savePng(*frame, "monitors-frame") : answer.dump());
  }

  std::optional<DummyXorg> server_;
  std::optional<XConnection> x_;
  std::optional<StageProcess> stage_;
  ScratchDir dir_;
  xcb_window_t panel_ = XCB_NONE;
  xcb_window_t mark_ = XCB_NONE;
};

// The panel covers the staged output's CRTC and nothing else; once the move
// settled the screen there shows the picture in pic and the arrow at its tip,
// in the output's own coordinates, while the other output keeps its desktop.
TEST_F(SeveralMonitors, ThePanelCoversTheStagedOutputAlone) {
  const Owned<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(x_->get(), xcb_get_geometry(x_->get(), panel_), nullptr));
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->x, STAGED_AREA.x);
  EXPECT_EQ(geometry->y, STAGED_AREA.y);
  EXPECT_EQ(geometry->width, STAGED_AREA.width);
  EXPECT_EQ(geometry->height, STAGED_AREA.height);

  const int markX = PIC.x + (MARK.x + MARK.width / 2) / 2;
  const int markY = PIC.y + (MARK.y + MARK.height / 2) / 2;
  const std::vector<Probe> staged = {
      {"dimmed, top-left", 3, 3, dark},
      {"dimmed, bottom-right", STAGED_WIDTH - 3, STAGED_HEIGHT - 3, dark},
      {"dimmed, left of the picture", PIC.x - 4, PIC.y + 40, dark},
      {"the picture, green", PIC.x + 4, PIC.y + PIC.height - 4, is(GREEN)},
      {"the picture, the mark", markX, markY, is(BLUE)},
      {"the arrow's black fill", TIP_X + 3, TIP_Y + 9, dark},
      {"the arrow's white outline", TIP_X, TIP_Y + 9, white},
  };
  Image screen;
  const std::string wrong = awaitCheck(
      [&] {
        screen = grabStaged();
        return check(screen, staged);
      },
      within(SETTLE_WAIT));
  EXPECT_EQ(wrong, "") << savePng(screen, "monitors-screen");
  const Image other = grabRoot(*x_, {0, 0, 640, 480});
  EXPECT_EQ(countOf(other, RED, TOLERANCE), 640 * 480)
      << "the panel reaches the other output: " << savePng(other, "monitors-0");
}

// Frames, "layers" and screenshots are of the staged output alone, each at its
// size, in its own coordinates.
TEST_F(SeveralMonitors, SnapshotsShowTheStagedOutputAlone) {
  expectFrames(BLUE);

  nlohmann::json answer;
  const auto layers = shot("layers", answer);
  ASSERT_TRUE(layers.has_value()) << answer;
  EXPECT_EQ(answer["picture"], (nlohmann::json{PIC.x, PIC.y, PIC.width, PIC.height})) << answer;
  EXPECT_EQ(answer.value("pointer", false), true) << answer;
  ASSERT_EQ(layers->width, STAGED_WIDTH);
  ASSERT_EQ(layers->height, STAGED_HEIGHT);
  EXPECT_EQ(check(*layers, {{"the picture, green", PIC.x + 4, PIC.y + 4, is(GREEN)},
                            {"the picture, the mark", PIC.x + 50, PIC.y + 42, is(BLUE)},
                            {"the arrow's black fill", TIP_X + 3, TIP_Y + 9, dark},
                            {"the arrow's white outline", TIP_X, TIP_Y + 9, white},
                            {"green beside the arrow", TIP_X + 10, TIP_Y + 3, is(GREEN)}}),
            "")
      << savePng(*layers, "monitors-layers");
  EXPECT_EQ(countOf(*layers, RED, TOLERANCE), 0) << savePng(*layers, "monitors-layers");

  // The cursor, over the staged output, shows where it is there.
  xcb_warp_pointer(x_->get(), XCB_NONE, x_->screen().root, 0, 0, 0, 0, STAGED_AREA.x + 40, 300);
  sync(*x_);
  std::optional<Image> screen;
  const std::string wrong = awaitCheck(
      [&] {
        screen = shot("screen", answer);
        if (!screen) return "no screenshot: " + answer.dump();
        if (screen->width != STAGED_WIDTH || screen->height != STAGED_HEIGHT)
          return "a screenshot of " + std::to_string(screen->width) + "x" + std::to_string(screen->height);
        return check(*screen, {{"dimmed, top-right", STAGED_WIDTH - 3, 3, dark},
                               {"the picture, the mark", PIC.x + 50, PIC.y + 42, is(BLUE)}});
      },
      within(SETTLE_WAIT));
  ASSERT_EQ(wrong, "") << (screen ? savePng(*screen, "monitors-screenshot") : answer.dump());
  EXPECT_EQ(countOf(*screen, RED, TOLERANCE), 0) << savePng(*screen, "monitors-screenshot");
  int light = 0;
  for (int y = 290; y < 320; ++y)
    for (int x = 30; x < 60; ++x) light += white(screen->at(x, y)) ? 1 : 0;
  EXPECT_GT(light, 5) << "no cursor near (40, 300) in " << savePng(*screen, "monitors-screenshot");
}

// Without a compositing manager the panel paints what lies below it itself:
// as it fades out, the staged output's own desktop shows through, never the
// other output's.
TEST_F(SeveralMonitors, TheLeaveFadesToTheStagedOutputsOwnDesktop) {
  // Outside the picture, over the green desktop.
  const xcb_rectangle_t point{static_cast<std::int16_t>(STAGED_AREA.x + 20), 300, 1, 1};
  ASSERT_EQ(awaitCheck([&] { return dark(grabRoot(*x_, point).at(0, 0)) ? "" : "not dimmed"; }, within(SETTLE_WAIT)),
            "");
  ASSERT_TRUE(stage_->send(R"({"t":"leave","now":true})"));
  const std::vector<Rgb> samples = sampleFade(*stage_, *x_, point, within(SETTLE_WAIT));
  EXPECT_EQ(stage_->waitExit(), ExitStatus::exited(0));
  int towardsGreen = 0;
  int towardsRed = 0;
  std::ostringstream seen;  // each colour once in a row
  std::ostringstream last;
  for (const Rgb& c : samples) {
    // Part way: once the panel is gone the desktop shows as it is.
    towardsGreen += c.green > 12 && c.green < 240 && c.red <= 12;
    towardsRed += c.red > 12;
    std::ostringstream now;
    now << c;
    if (now.str() != last.str()) seen << now.str() << " ";
    last.swap(now);
  }
  EXPECT_GT(towardsGreen, 0) << samples.size() << " samples, changing so: " << seen.str();
  EXPECT_EQ(towardsRed, 0) << "the other output's desktop shows through: " << seen.str();
}

struct OutputChange {
  const char* name;
  std::function<void(DummyXorg&)> make;
};

class OtherOutputChange : public SeveralMonitors, public testing::WithParamInterface<OutputChange> {};

// Another output's change leaves the staged one where it is: the stage plays
// on, and frames keep showing the staged output as it changes.
TEST_P(OtherOutputChange, KeepsTheStagePlaying) {
  GetParam().make(*server_);
  ASSERT_EQ(outputNamed(*x_, STAGED).pixels.x, STAGED_AREA.x) << "the change moved the staged output";
  TestWindows(*x_).paint(mark_, YELLOW);
  expectFrames(YELLOW);
  // The panel draws each frame on a later turn of the program's loop.
  Image screen;
  EXPECT_EQ(awaitCheck(
                [&] {
                  screen = grabStaged();
                  return near(screen.at(PIC.x + 50, PIC.y + 42), YELLOW, TOLERANCE)
                             ? ""
                             : "the panel does not show the frames";
                },
                within(SETTLE_WAIT)),
            "")
      << savePng(screen, "monitors-screen");
  ASSERT_TRUE(stage_->send(R"({"t":"leave","now":true})"));
  EXPECT_EQ(expectEvent(*stage_, "gone"), (nlohmann::json{{"e", "gone"}}));
  EXPECT_EQ(stage_->waitExit(within(SETTLE_WAIT)), ExitStatus::exited(0));
}

INSTANTIATE_TEST_SUITE_P(Monitors, OtherOutputChange,
                         testing::Values(OutputChange{"NewMode", [](DummyXorg& s) { s.setMode("DUMMY0", 640, 400); }},
                                         OutputChange{"ThirdSwitchedOn",
                                                      [](DummyXorg& s) {
                                                        s.setMode("DUMMY2", 320, 240, {"--right-of", STAGED});
                                                      }},
                                         // xrandr moves every output left when the leftmost goes: the one switched off
                                         // lies right of the staged.
                                         OutputChange{"ThirdSwitchedOnAndOff",
                                                      [](DummyXorg& s) {
                                                        s.setMode("DUMMY2", 320, 240, {"--right-of", STAGED});
                                                        s.xrandr({"--output", "DUMMY2", "--off"});
                                                      }}),
                         [](const testing::TestParamInfo<OutputChange>& c) { return std::string(c.param.name); });

class StagedOutputChange : public SeveralMonitors, public testing::WithParamInterface<OutputChange> {};

// The staged output's own change ends the stage, with one event.
TEST_P(StagedOutputChange, EndsWithDisplayChanged) {
  GetParam().make(*server_);
  EXPECT_EQ(expectEvent(*stage_, "failed"), (nlohmann::json{{"e", "failed"}, {"why", "display-changed"}}));
  EXPECT_EQ(stage_->waitExit(within(SETTLE_WAIT)), ExitStatus::exited(3));
  EXPECT_FALSE(stage_->nextEvent(within(1s)).has_value()) << "a second event";
}

INSTANTIATE_TEST_SUITE_P(Monitors, StagedOutputChange,
                         testing::Values(OutputChange{"NewMode", [](DummyXorg& s) { s.setMode(STAGED, 400, 300); }},
                                         OutputChange{"Moved",
                                                      [](DummyXorg& s) {
                                                        s.xrandr({"--output", STAGED, "--pos", "640x60"});
                                                      }},
                                         OutputChange{"SwitchedOff",
                                                      [](DummyXorg& s) {
                                                        s.xrandr({"--output", STAGED, "--off"});
                                                      }}),
                         [](const testing::TestParamInfo<OutputChange>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace wrenmoor::e2e
