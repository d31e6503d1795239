#include "stage/lifetime_watches.h"

namespace wrenmoor {
namespace {

constexpr Seconds PARENT_WATCH{1.0};
constexpr int EXIT_PARENT_GONE = 0;

}  // namespace

void watchLifetime(Stage& stage, const Options& options, Platform& platform) {
  // Asked on the process's own watch thread: only the process is read here.
  platform.process.exitWhen(PARENT_WATCH, EXIT_PARENT_GONE, [&process = platform.process, parent = options.parentPID] {
    const pid_t now = process.parentPid();
    return now != parent || !process.isAlive(now);
  });

  platform.windows.onScreensChanged([&stage, &platform, display = options.displayID] {
    for (const ScreenInfo& screen : platform.windows.screens()) {
      if (screen.display != display) continue;
      if (screen.frame == stage.screen().frame) return;
      break;
    }
    if (!stage.ended()) stage.fail("display-changed");
  });
}

}  // namespace wrenmoor
