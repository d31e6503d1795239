// A parent that resizes fast: on a private 1280 × 800 Xvfb with a window
// changing colour 60 times a second under real capture, 1000 "stage" commands
// a second, each with a picture of another size, for 10 s, then 3 s without.
// Meanwhile a "screen" shot every 100 ms (its latency from the command to the
// answer) and a "frame" shot every 250 ms (the count of frames shown so far).
// Prints the frames shown each second during and after the storm, the
// screenshot latencies, and the shots still unanswered 3 s after the storm.
//
// usage: resize_storm_bench [program]   (default: the one built beside it)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/animator.h"
#include "support/outputs.h"
#include "support/scratch_dir.h"
#include "support/stage_process.h"
#include "support/xvfb.h"

namespace {

using namespace wrenmoor;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr auto STORM = 10s;
constexpr auto AFTER = 3s;
constexpr auto COMMAND_SPACING = 1ms;
constexpr auto SCREEN_SPACING = 100ms;
constexpr auto FRAME_SPACING = 250ms;

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

std::string stageCommand(int n) {
  const int width = 400 + (n * 37) % 800;
  const int height = width * 5 / 8;
  return nlohmann::json{{"t", "stage"}, {"pic", {{"x", 20}, {"y", 20}, {"width", width}, {"height", height}}}}.dump();
}

struct Run {
  std::vector<std::pair<double, std::int64_t>> frames;  // seconds since the storm began, frames shown
  std::vector<double> screenLatencies;                  // ms
  std::size_t shotsAsked = 0;
  std::size_t shotsAnswered = 0;
};

Run storm(const std::string& program) {
  e2e::Xvfb server({.geometry = "1280x800x24", .extraArgs = {}});
  const e2e::XConnection x = server.connect();
  bench::Animator animator(server.display(), {100, 100, 300, 300});
  animator.start();
  e2e::StageProcess stage({std::to_string(e2e::activeOutput(x).output), std::to_string(getpid())}, server.environment(),
                          e2e::StageProcess::Stderr::Kept, program);
  e2e::expectEvent(stage, "ready");
  stage.send(stageCommand(0));
  e2e::expectEvent(stage, "playing");
  const ScratchDir dir;

  Run run;
  std::map<std::string, Clock::time_point> asked;  // path → when
  const auto begin = Clock::now();
  const auto take = [&](const nlohmann::json& event) {
    if (event.value("e", "") != "shot") return;
    const auto found = asked.find(event.value("path", ""));
    if (found == asked.end()) return;
    ++run.shotsAnswered;
    if (event.contains("frames")) {
      run.frames.emplace_back(std::chrono::duration<double>(Clock::now() - begin).count(),
                              event["frames"].get<std::int64_t>());
    } else {
      run.screenLatencies.push_back(Millis(Clock::now() - found->second).count());
    }
    asked.erase(found);
  };
  const auto shoot = [&](const char* what) {
    const std::string path = (dir / (std::string(what) + std::to_string(++run.shotsAsked) + ".png")).string();
    asked[path] = Clock::now();
    stage.send(nlohmann::json{{"t", "shot"}, {"what", what}, {"path", path}}.dump());
  };

  auto nextCommand = begin;
  auto nextScreen = begin;
  auto nextFrame = begin;
  for (int n = 1;; ++n) {
    const auto now = Clock::now();
    if (now >= begin + STORM + AFTER) break;
    if (now < begin + STORM && now >= nextCommand) {
      stage.send(stageCommand(n));
      nextCommand += COMMAND_SPACING;
    }
    if (now >= nextScreen) {
      shoot("screen");
      nextScreen += SCREEN_SPACING;
    }
    if (now >= nextFrame) {
      shoot("frame");
      nextFrame += FRAME_SPACING;
    }
    while (const auto event = stage.nextEvent(e2e::Deadline(Clock::now()))) take(*event);
    std::this_thread::sleep_until(std::min({nextCommand, nextScreen, nextFrame}));
  }
  while (!asked.empty()) {
    const auto event = stage.nextEvent(e2e::within(0ms));
    if (!event) break;
    take(*event);
  }
  return run;
}

// Frames shown each second between `from` and `to` seconds.
double frameRate(const Run& run, double from, double to) {
  std::optional<std::pair<double, std::int64_t>> first;
  std::optional<std::pair<double, std::int64_t>> last;
  for (const auto& sample : run.frames) {
    if (sample.first < from || sample.first > to) continue;
    if (!first) first = sample;
    last = sample;
  }
  if (!first || last->first <= first->first) return 0;
  return static_cast<double>(last->second - first->second) / (last->first - first->first);
}

}  // namespace

int main(int argc, char** argv) try {
  const std::string program = argc > 1 ? argv[1] : WRENMOOR_STAGE_BINARY;
  const Run run = storm(program);
  const double storm = std::chrono::duration<double>(STORM).count();
  std::printf("program: %s\n", program.c_str());
  std::printf("frames a second: during the storm %.1f, after it %.1f\n", frameRate(run, 0.5, storm),
              frameRate(run, storm + 0.5, storm + std::chrono::duration<double>(AFTER).count()));
  std::printf("screenshot answers (ms): median %.1f, p90 %.1f, max %.1f over %zu\n",
              percentile(run.screenLatencies, 0.5), percentile(run.screenLatencies, 0.9),
              percentile(run.screenLatencies, 1.0), run.screenLatencies.size());
  std::printf("shots unanswered %.0f s after the storm: %zu of %zu\n", std::chrono::duration<double>(AFTER).count(),
              run.shotsAsked - run.shotsAnswered, run.shotsAsked);
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "resize_storm_bench: %s\n", e.what());
  return 1;
}
