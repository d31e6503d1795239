// A "layers" snapshot of a staged 1920 × 1080 screen, timed from the command
// to the program's answer, beside `import -window root` (ImageMagick) writing a
// PNG of the same screen, timed from spawn to exit. Runs alternate, so that
// both see the same machine load. The stage runs with --fake, placed and with
// the arrow shown, on a private Xvfb.
//
// usage: snapshot_vs_import [runs]   (default 15, after 2 warm-up runs of each)
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "support/child.h"
#include "support/outputs.h"
#include "support/stage_process.h"
#include "support/xvfb.h"

namespace {

using namespace wrenmoor;
using namespace std::chrono_literals;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int WARM_UP_RUNS = 2;

// Thrown, not exited on, so that the private server and the program are always ended.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

std::string eventOf(const std::optional<nlohmann::json>& event) { return event ? event->value("e", "") : "nothing"; }

double layersShot(e2e::StageProcess& stage, const std::string& path) {
  const auto start = e2e::Clock::now();
  if (!stage.send(R"({"t":"shot","what":"layers","path":")" + path + R"("})")) fail("the program stopped reading");
  const auto answer = stage.nextEvent();
  const double ms = Millis(e2e::Clock::now() - start).count();
  if (eventOf(answer) != "shot" || !answer->value("ok", false)) fail("the shot answered " + eventOf(answer));
  return ms;
}

double importRoot(const e2e::Xvfb& server, const std::string& path) {
  const auto start = e2e::Clock::now();
  e2e::Child import = e2e::Child::spawn({"import", "-window", "root", path}, server.environment(), {});
  const auto status = import.waitUntil(e2e::within(30s));
  const double ms = Millis(e2e::Clock::now() - start).count();
  if (!status || *status != e2e::ExitStatus::exited(0)) fail("import -window root failed");
  return ms;
}

struct Summary {
  double median, min, max;
};

Summary summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return {n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2, values.front(), values.back()};
}

void run(int runs) {
  const e2e::Xvfb server({.geometry = "1920x1080x24", .extraArgs = {}});
  const e2e::XConnection x = server.connect();
  e2e::StageProcess stage({std::to_string(e2e::activeOutput(x).output), std::to_string(getpid()), "--fake"},
                          server.environment());
  if (eventOf(stage.nextEvent()) != "ready") fail("the program did not say \"ready\"");
  stage.send(R"({"t":"stage","pic":{"x":480,"y":270,"width":960,"height":540}})");
  if (eventOf(stage.nextEvent()) != "playing") fail("the program did not say \"playing\"");
  stage.send(R"({"t":"pointer","on":true,"x":700,"y":500})");
  std::this_thread::sleep_for(1500ms);  // the move is over, the screen at rest

  const std::string dir = "/tmp/wrenmoor-snapshot-bench-" + std::to_string(getpid());
  const std::string layersPath = dir + "-layers.png";
  const std::string importPath = dir + "-import.png";
  std::vector<double> layersMs, importMs;
  for (int i = 0; i < WARM_UP_RUNS + runs; ++i) {
    const double layers = layersShot(stage, layersPath);
    const double imported = importRoot(server, importPath);
    if (i < WARM_UP_RUNS) continue;
    layersMs.push_back(layers);
    importMs.push_back(imported);
  }
  std::remove(layersPath.c_str());
  std::remove(importPath.c_str());

  const auto row = [](const char* what, const std::vector<double>& values) {
    const Summary s = summarise(values);
    std::printf("%-48s %9.1f %9.1f %9.1f\n", what, s.median, s.min, s.max);
  };
  std::printf("%d runs each on Xvfb %s (1920x1080x24)\n\n", runs, server.display().c_str());
  std::printf("%-48s %9s %9s %9s\n", "", "median", "min", "max");
  row("\"shot\" of the layers: command to answer (ms)", layersMs);
  row("import -window root: spawn to exit (ms)", importMs);
  std::printf("%-48s %9.3f   (goal: at most 0.15)\n", "ratio of the medians",
              summarise(layersMs).median / summarise(importMs).median);
  stage.closeStdin();
  stage.waitExit();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    run(argc > 1 ? std::max(1, std::atoi(argv[1])) : 15);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "snapshot_vs_import: %s\n", error.what());
    return 1;
  }
}
