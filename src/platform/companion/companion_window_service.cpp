/*
 * Answers questions about screens and windows from known_, a copy of what the companion last told.
 * The constructor registers with the link, whose reports arrive as update() or lost(): the first
 * replaces the copy and calls the screensChanged_ handlers if the screens differ, the second
 * empties the screen list for good and calls them too. createPanel() instead waits for the
 * companion's reply.
 */
#include "platform/companion/companion_window_service.h"

#include <future>

#include "base/diagnostics.h"
#include "platform/companion/companion_panel.h"
#include "platform/companion/monitors.h"

namespace wrenmoor::companion {

CompanionWindowService::CompanionWindowService(TaskQueue& queue, CompanionLink& link, Known known, bool hidden)
    : queue_(queue), link_(link), known_(std::move(known)), hidden_(hidden) {
  // call() waits for the job, so both handlers are registered by the time the constructor returns.
  link_.bus().call([this] {
    link_.follow({.known = [this](const Known& now) { update(now); }, .lost = [this] { lost(); }});
    return 0;
  });
}

std::vector<ScreenInfo> CompanionWindowService::screens() {
  std::vector<ScreenInfo> screens;
  if (lost_) return screens;
  for (const Monitor& m : known_.monitors) screens.push_back(screenOf(m));
  return screens;
}

std::vector<WindowInfo> CompanionWindowService::onScreenWindows() {
  std::vector<WindowInfo> windows;
  for (const Window& w : known_.windows) {
    if (!w.onScreen) continue;
    windows.push_back({WindowId{w.number}, w.pid > 0 ? std::optional<pid_t>(w.pid) : std::nullopt,
                       w.above ? COMPANION_STAGE_LEVEL : 0});
  }
  return windows;
}

std::unique_ptr<Panel> CompanionWindowService::createPanel(const PanelSettings& settings) {
  // The comparison is exact, so settings.frame must be a frame as screens() computes it. Of
  // monitors with equal frames the last wins.
  const Monitor* shown = nullptr;
  for (const Monitor& m : known_.monitors)
    if (screenOf(m).frame == settings.frame) shown = &m;
  if (shown == nullptr) {
    diagnose("no monitor the compositor lists lies where the panel is to go");
    return nullptr;
  }
  const Monitor monitor = *shown;
  std::promise<Answer<std::uint32_t>> made;
  // The job holds `made`, a local of this function, by reference; get() below keeps it alive until
  // the answer is set.
  link_.bus().post([this, &made, connector = monitor.connector] {
    link_.companion().createStage(connector, hidden_,
                                  [&made](Answer<std::uint32_t> answer) { made.set_value(std::move(answer)); });
  });
  const Answer<std::uint32_t> answer = made.get_future().get();
  if (const auto* refused = std::get_if<Refusal>(&answer)) {
    diagnose("the compositor's companion could not make the panel: " + refused->name + " " + refused->message);
    return nullptr;
  }
  auto panel = std::make_unique<CompanionPanel>(queue_, link_, WindowId{std::get<std::uint32_t>(answer)}, monitor);
  if (!settings.ignoresMouseEvents) panel->setIgnoresMouseEvents(false);
  return panel;
}

void CompanionWindowService::update(const Known& known) {
  // Taken before known_ is overwritten. A change in windows or animations alone is stored without
  // a call to the handlers, and after lost() both lists are empty, so nothing is announced.
  const std::vector<ScreenInfo> before = screens();
  known_ = known;
  const std::vector<ScreenInfo> after = screens();
  bool same = before.size() == after.size();
  for (std::size_t i = 0; same && i < before.size(); ++i)
    same = before[i].display == after[i].display && before[i].frame == after[i].frame;
  if (same) return;
  for (const auto& changed : screensChanged_) changed();
}

void CompanionWindowService::lost() {
  // No screen shows anything the stage can use any more.
  lost_ = true;
  for (const auto& changed : screensChanged_) changed();
}

}  // namespace wrenmoor::companion
