// The program on desktops as people run them: a reparenting window manager
// (openbox) frames every application window, with or without a compositing
// manager, which may also start or quit while the stage plays. Windows are
// named by the ids their applications know; the panel stays unmanaged and out
// of every frame; the fade blends with the desktop beneath; and a restart of
// the window manager leaves the stage playing as before.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/desktop_session.h"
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
// The picture takes half the screen, so frames are 400 x 300: half the root's pixels.
constexpr xcb_rectangle_t PIC{200, 150, 400, 300};
constexpr std::uint32_t BACKGROUND = 0x008080;
constexpr std::uint32_t MAGENTA = 0xff00ff;
constexpr std::uint32_t YELLOW = 0xffff00;
constexpr std::uint32_t GREEN = 0x00ff00;
constexpr std::uint32_t BLUE = 0x0000ff;

// What happens to the compositing manager while the stage plays.
enum class Change { None, CompositorQuits, CompositorStarts };

struct Setup {
  const char* name;
  WindowManager windowManager;
  Compositor compositor;
  Change change;
};

void PrintTo(const Setup& s, std::ostream* out) { *out << s.name; }

const auto SETUPS =
    testing::Values(Setup{"Openbox", WindowManager::Openbox, Compositor::None, Change::None},
                    Setup{"OpenboxPicom", WindowManager::Openbox, Compositor::Picom, Change::None},
                    Setup{"OpenboxXcompmgr", WindowManager::Openbox, Compositor::Xcompmgr, Change::None},
                    Setup{"OpenboxPicomQuits", WindowManager::Openbox, Compositor::Picom, Change::CompositorQuits},
                    Setup{"OpenboxPicomStarts", WindowManager::Openbox, Compositor::Picom, Change::CompositorStarts});

bool inside(xcb_rectangle_t r, int x, int y) { return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height; }

std::string stageExcluding(xcb_window_t window) {
  return R"({"t":"stage","pic":{"x":200,"y":150,"width":400,"height":300},"exclude":[)" + std::to_string(window) + "]}";
}

// The first pixel of `frame` but outside `other` (root pixels, halved in the
// image, less a pixel at the edges the scaling blends) that does not show
// `colour`; empty when all do.
std::string regionShows(const Image& image, xcb_rectangle_t frame, xcb_rectangle_t other, std::uint32_t colour) {
  const xcb_rectangle_t margin{static_cast<std::int16_t>(other.x - 2), static_cast<std::int16_t>(other.y - 2),
                               static_cast<std::uint16_t>(other.width + 4),
                               static_cast<std::uint16_t>(other.height + 4)};
  for (int y = frame.y / 2 + 1; y < (frame.y + frame.height) / 2 - 1; ++y)
    for (int x = frame.x / 2 + 1; x < (frame.x + frame.width) / 2 - 1; ++x)
      if (x >= 0 && y >= 0 && x < image.width && y < image.height && !inside(margin, 2 * x, 2 * y) &&
          !near(image.at(x, y), colour)) {
        std::ostringstream out;
        out << "(" << x << ", " << y << ") is " << image.at(x, y);
        return out.str();
      }
  return "";
}

class DesktopSetups : public testing::TestWithParam<Setup> {
 protected:
  void SetUp() override {
    if (GetParam().change != Change::CompositorStarts) session.startCompositor(GetParam().compositor);
    session.startWindowManager(GetParam().windowManager);
  }

  // An application window of the test's, once the manager framed it; the frame in `frame`.
  xcb_window_t framedWindow(xcb_rectangle_t r, std::uint32_t colour, xcb_rectangle_t& frame) {
    const xcb_window_t client = desktop.window(r, colour);
    const auto framed = awaitFramed(x, client, within(SETTLE_WAIT));
    if (!framed) throw std::runtime_error("openbox did not frame a window: " + session.messages());
    frame = *framed;
    return client;
  }

  // Starts the program as the test's child, with the test as its parent, and
  // has it play `stage`; gives the panel's id.
  xcb_window_t play(const std::string& stage) {
    process.emplace(std::vector<std::string>{std::to_string(activeOutput(x).output), std::to_string(getpid())},
                    server.environment());
    const nlohmann::json ready = expectEvent(*process, "ready");
    process->send(stage);
    playing = expectEvent(*process, "playing");
    return ready.value("wid", xcb_window_t{0});
  }

  void changeCompositor() {
    if (GetParam().change == Change::CompositorQuits) session.stopCompositor();
    if (GetParam().change == Change::CompositorStarts) session.startCompositor(GetParam().compositor);
  }

  Xvfb server{{.geometry = "800x600x24", .extraArgs = {}}};
  XConnection x = server.connect();
  TestWindows desktop{x, BACKGROUND};
  DesktopSession session{server, x};
  std::optional<StageProcess> process;
  nlohmann::json playing;
  ScratchDir dir;
};

// A window left out by the id its application knows takes its frame along,
// decorations included; the parent's framed window stays, its override-
// redirect windows leave by themselves; the panel is never managed and never
// in a frame (its near-black dimming would show over the background). After a
// restart of the window manager, with new frames, all of that still holds.
TEST_P(DesktopSetups, StagesTheWindowsAsTheirApplicationsKnowThem) {
  xcb_rectangle_t secretFrame{};
  xcb_rectangle_t keptFrame{};
  const xcb_window_t secret = framedWindow({0, 0, 240, 160}, MAGENTA, secretFrame);
  const xcb_window_t kept = framedWindow({0, 0, 200, 140}, YELLOW, keptFrame);
  const xcb_window_t panel = play(stageExcluding(secret));
  EXPECT_EQ(playing.value("excluded", 0), 2) << playing;
  changeCompositor();
  // The session's probe of the new compositing manager was a window of the
  // parent's, and may have been left out for its short life: the parent's
  // next "stage" reads the windows as they are now.
  process->send(stageExcluding(secret));
  const auto unmanaged = [&]() -> std::string {
    if (managed(x, panel)) return "the panel is managed";
    if (topOf(x, panel) != panel) return "the panel was put in a frame";
    return "";
  };
  EXPECT_EQ(unmanaged(), "");

  std::uint32_t keptColour = YELLOW;
  nlohmann::json answer;
  std::optional<Image> frame;
  // Repaints the kept window and waits for a frame that shows the new colour;
  // complains about what it shows wrongly.
  const auto checkFrames = [&](const char* when, std::size_t excluded) {
    keptColour = keptColour == YELLOW ? BLUE : YELLOW;
    desktop.paint(kept, keptColour);
    const xcb_rectangle_t keptMiddle{static_cast<std::int16_t>(keptFrame.x + keptFrame.width / 2),
                                     static_cast<std::int16_t>(keptFrame.y + keptFrame.height / 2), 1, 1};
    const std::string shown = awaitCheck(
        [&]() -> std::string {
          frame = takeShot(*process, dir, "frame", &answer);
          if (!frame) return "no frame: " + answer.dump();
          if (!near(frame->at(keptMiddle.x / 2, keptMiddle.y / 2), keptColour)) return "the kept window's new colour";
          if (countOf(*frame, MAGENTA) > 0) return "the left-out window shows";
          if (answer["excluded"].size() != excluded) return "excluded: " + answer["excluded"].dump();
          return "";
        },
        within(SETTLE_WAIT));
    ASSERT_EQ(shown, "") << when << ": " << (frame ? savePng(*frame, "desktop") : "");
    // Outside the kept window, the left-out one's frame shows only the background.
    EXPECT_EQ(regionShows(*frame, secretFrame, keptFrame, BACKGROUND), "")
        << when << ": " << savePng(*frame, "desktop");
    // A corner far from both windows: the background, not the panel's dimming.
    EXPECT_TRUE(near(frame->at(395, 295), BACKGROUND)) << when << ": " << frame->at(395, 295);
  };
  ASSERT_NO_FATAL_FAILURE(checkFrames("staged", 2));

  desktop.window({500, 420, 120, 80}, GREEN, true);
  const std::string gone = awaitCheck(
      [&]() -> std::string {
        frame = takeShot(*process, dir, "frame", &answer);
        if (!frame) return "no frame: " + answer.dump();
        if (countOf(*frame, GREEN) > 0) return "the parent's override-redirect window shows";
        return answer["excluded"].size() == 3 ? "" : "excluded: " + answer["excluded"].dump();
      },
      within(5s));
  ASSERT_EQ(gone, "") << (frame ? savePng(*frame, "desktop-high") : "");

  session.startWindowManager(GetParam().windowManager);
  const auto secretAgain = awaitFramed(x, secret, within(SETTLE_WAIT));
  const auto keptAgain = awaitFramed(x, kept, within(SETTLE_WAIT));
  ASSERT_TRUE(secretAgain && keptAgain) << session.messages();
  secretFrame = *secretAgain;
  keptFrame = *keptAgain;
  ASSERT_NO_FATAL_FAILURE(checkFrames("after the window manager's restart", 3));
  EXPECT_EQ(unmanaged(), "") << "after the window manager's restart";

  ASSERT_TRUE(process->send(R"({"t":"leave","now":true})"));
  EXPECT_EQ(expectEvent(*process, "gone"), (nlohmann::json{{"e", "gone"}}));
  EXPECT_EQ(process->waitExit(within(SETTLE_WAIT)), ExitStatus::exited(0));
}

// "leave" fades the stage out, and mid-fade the screen shows a real blend of
// the dimming with the desktop beneath, whichever compositing manager blends
// the panel, or none, and after one came or went while the stage played.
TEST_P(DesktopSetups, TheFadeBlendsWithTheDesktopBeneath) {
  xcb_rectangle_t frame{};
  const xcb_window_t window = framedWindow({0, 0, 200, 140}, YELLOW, frame);
  play(R"({"t":"stage","pic":{"x":200,"y":150,"width":400,"height":300}})");
  changeCompositor();
  // The screen shows the panel's repaints again, whoever puts them there now:
  // the window's new colour reaches its mirror in the picture.
  desktop.paint(window, BLUE);
  const xcb_rectangle_t mirrored{static_cast<std::int16_t>(PIC.x + (frame.x + frame.width / 2) / 2),
                                 static_cast<std::int16_t>(PIC.y + (frame.y + frame.height / 2) / 2), 1, 1};
  Rgb shown;
  ASSERT_EQ(awaitCheck(
                [&] {
                  shown = grabRoot(x, mirrored).at(0, 0);
                  return near(shown, BLUE, 40) ? "" : "the mirror does not show the window's new colour";
                },
                within(SETTLE_WAIT)),
            "")
      << "the screen shows " << shown;
  // A point of the background, outside the picture and the window.
  xcb_rectangle_t point{20, 580, 1, 1};
  for (const xcb_rectangle_t candidate :
       {xcb_rectangle_t{20, 580, 1, 1}, xcb_rectangle_t{780, 580, 1, 1}, xcb_rectangle_t{780, 20, 1, 1}})
    if (!inside(frame, candidate.x, candidate.y)) point = candidate;
  ASSERT_FALSE(inside(frame, point.x, point.y) || inside(PIC, point.x, point.y));
  Rgb staged;
  ASSERT_EQ(awaitCheck(
                [&] {
                  staged = grabRoot(x, point).at(0, 0);
                  return staged.red + staged.green + staged.blue <= 30 ? "" : "not dimmed";
                },
                within(SETTLE_WAIT)),
            "")
      << "the screen shows " << staged;

  ASSERT_TRUE(process->send(R"({"t":"leave","now":true})"));
  const std::vector<Rgb> samples = sampleFade(*process, x, point, within(SETTLE_WAIT));
  EXPECT_EQ(process->waitExit(), ExitStatus::exited(0));
  const int green = (BACKGROUND >> 8) & 0xff;
  const int blue = BACKGROUND & 0xff;
  int blended = 0;
  for (const Rgb& c : samples)
    blended += c.green > staged.green + 6 && c.green < green - 6 && c.blue > staged.blue + 6 && c.blue < blue - 6 &&
               c.red <= 10;
  std::ostringstream seen;
  for (const Rgb& c : samples) seen << c << " ";
  EXPECT_GT(blended, 0) << samples.size() << " samples during the fade, none between " << staged
                        << " and the background: " << seen.str();
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopSetups, SETUPS,
                         [](const testing::TestParamInfo<Setup>& s) { return std::string(s.param.name); });

}  // namespace
}  // namespace wrenmoor::e2e
