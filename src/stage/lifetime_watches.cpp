#include "stage/lifetime_watches.h"

namespace wrenmoor {
namespace {

constexpr Seconds PARENT_WATCH{1.0};
constexpr int EXIT_PARENT_GONE = 0;

}  // namespace

void watchLifetime(Stage& stage, const Options& options, Platform& platform) {
  // The watch runs for the whole process, so its handle is not kept.
  platform.queue.repeat(PARENT_WATCH, PARENT_WATCH, [&platform, parent = options.parentPID] {
    const pid_t now = platform.process.parentPid();
    if (now != parent || !platform.process.canSignal(now)) platform.process.exit(EXIT_PARENT_GONE);
  });

  platform.windows.onScreensChanged([&stage, &platform, display = options.displayID] {
    for (const ScreenInfo& screen : platform.windows.screens()) {
      if (screen.display != display) continue;
      if (screen.frame == stage.screen.frame) return;
      break;
    }
    if (!stage.ended) stage.fail("display-changed");
  });
}

}  // namespace wrenmoor
