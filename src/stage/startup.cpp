/*
 * Takes the process from parsed options to a running stage, then feeds that stage commands. The
 * screen is looked up first because the stage is built from its ScreenInfo, and the watches come
 * last because they need a finished stage.
 */
#include "stage/startup.h"

#include <string>

#include "base/diagnostics.h"
#include "host/command_json.h"
#include "stage/lifetime_watches.h"

namespace wrenmoor {
namespace {

constexpr int EXIT_NO_SCREEN = 3;

std::optional<ScreenInfo> screenOf(WindowService& windows, DisplayId display) {
  for (const ScreenInfo& screen : windows.screens())
    if (screen.display == display) return screen;
  return std::nullopt;
}

}  // namespace

std::unique_ptr<Stage> startUp(const Options& options, Platform& platform, EventWriter& out) {
  const auto screen = screenOf(platform.windows, options.displayID);
  if (!screen) {
    diagnose("no screen shows display " + std::to_string(raw(options.displayID)));
    out.say(Event("failed").with("why", "no-screen"));
    platform.process.exit(EXIT_NO_SCREEN);
    // Should `exit` come back, this return keeps the empty `screen` from being dereferenced below.
    return nullptr;
  }
  auto stage = Stage::create(platform, options, platform.windows.stageLevel(), out, *screen);
  if (!stage) {
    // The panel could not be made on that screen: nothing can be staged there.
    out.say(Event("failed").with("why", "no-screen"));
    platform.process.exit(EXIT_NO_SCREEN);
    return nullptr;
  }
  watchLifetime(*stage, options, platform);
  return stage;
}

LineCutter commandCutter(Stage& stage) {
  // Holds `stage` by reference, so the stage must outlive the cutter. A line that does not decode
  // never reaches it.
  return LineCutter([&stage](std::string_view line) {
    if (auto command = decodeCommand(line)) stage.handle(std::move(*command));
  });
}

}  // namespace wrenmoor
