// A parent that sends "stage" commands far faster than frames are made, each
// with a picture of another size: the mirror keeps playing and every shot is
// answered, whatever the rate.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "support/outputs.h"
#include "support/scratch_dir.h"
#include "support/screen_image.h"
#include "support/stage_process.h"
#include "support/test_windows.h"
#include "support/xvfb.h"

namespace wrenmoor::e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t BACKGROUND = 0x008080;
constexpr std::uint32_t YELLOW = 0xffff00;
constexpr std::uint32_t GREEN = 0x00ff00;
constexpr int COMMANDS_A_BURST = 300;

std::string stageCommand(int n) {
  const int width = 200 + (n * 37) % 600;
  return nlohmann::json{{"t", "stage"}, {"pic", {{"x", 10}, {"y", 10}, {"width", width}, {"height", width * 3 / 4}}}}
      .dump();
}

// The program as the test's child under a storm of "stage" commands, with the
// "screen" shots asked and answered meanwhile counted.
class Storm {
 public:
  Storm(const Xvfb& server, const XConnection& x)
      : process_({std::to_string(activeOutput(x).output), std::to_string(getpid())}, server.environment()) {
    expectEvent(process_, "ready");
    process_.send(stageCommand(0));
    expectEvent(process_, "playing");
  }

  // A burst of commands, each with another size, and a "screen" shot after it.
  void burst() {
    for (int i = 0; i < COMMANDS_A_BURST; ++i) ASSERT_TRUE(process_.send(stageCommand(++sent_)));
    screens_.insert(ask("screen"));
  }
  // The latest frame, read back; the answers to "screen" shots that come before its own are taken.
  std::optional<Image> frame(nlohmann::json& answer) {
    const std::string path = ask("frame");
    for (;;) {
      const auto event = process_.nextEvent(within(EVENT_WAIT));
      if (!event) {
        ADD_FAILURE() << "no answer to the frame shot";
        return std::nullopt;
      }
      if (take(*event) != path) continue;
      answer = *event;
      if (!answer.value("ok", false)) return std::nullopt;
      return readPng(path);
    }
  }
  // Waits for the answer to every "screen" shot asked; false at the deadline.
  bool screensAnswered(Deadline deadline) {
    while (!screens_.empty()) {
      const auto event = process_.nextEvent(deadline);
      if (!event) return false;
      take(*event);
    }
    return true;
  }

 private:
  std::string ask(const char* what) {
    std::string path = (dir_ / (std::string(what) + "-" + std::to_string(++asked_) + ".png")).string();
    process_.send(nlohmann::json{{"t", "shot"}, {"what", what}, {"path", path}}.dump());
    return path;
  }
  // The path a shot answer names, once its "screen" shot is counted as answered.
  std::string take(const nlohmann::json& event) {
    EXPECT_EQ(event.value("e", ""), "shot") << event;
    std::string path = event.value("path", "");
    if (screens_.erase(path) == 1) {
      EXPECT_TRUE(event.value("ok", false)) << event;
    }
    return path;
  }

  StageProcess process_;
  ScratchDir dir_;
  int sent_ = 0;
  int asked_ = 0;
  std::set<std::string> screens_;  // asked, not answered yet
};

TEST(ResizeStorm, FramesKeepComingAndEveryShotIsAnswered) {
  Xvfb server({.geometry = "800x600x24", .extraArgs = {}});
  const XConnection x = server.connect();
  TestWindows desktop(x, BACKGROUND);
  const xcb_window_t ticking = desktop.window({600, 450, 100, 80}, YELLOW);
  Storm storm(server, x);
  std::int64_t frames = 0;
  for (int round = 0; round < 4; ++round) {
    const std::uint32_t tick = round % 2 ? YELLOW : GREEN;
    desktop.paint(ticking, tick);
    // Each check comes after another burst: the storm never stops meanwhile.
    nlohmann::json answer;
    const std::string shown = awaitCheck(
        [&] {
          storm.burst();
          const auto frame = storm.frame(answer);
          if (!frame) return "no frame: " + answer.dump();
          // A frame read back shows the scene as it is at the reading: only
          // the count tells that frames still come.
          if (answer.value("frames", std::int64_t{0}) <= frames) return std::string("no new frame");
          // The ticking window's middle, scaled as the frame is.
          const int px = 650 * frame->width / 800;
          const int py = 490 * frame->height / 600;
          return near(frame->at(px, py), tick) ? std::string() : std::string("the tick is not in the frame");
        },
        within(EVENT_WAIT));
    ASSERT_EQ(shown, "") << "round " << round << ": the mirror stopped playing under the storm";
    frames = answer.value("frames", std::int64_t{0});
  }
  EXPECT_TRUE(storm.screensAnswered(within(EVENT_WAIT))) << "screen shots asked during the storm went unanswered";
}

}  // namespace
}  // namespace wrenmoor::e2e
