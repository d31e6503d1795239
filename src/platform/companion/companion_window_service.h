#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/task_queue.h"
#include "platform/companion/companion_link.h"
#include "platform/window_service.h"

namespace wrenmoor::companion {

// Windows at or above it sit over everything; the panel sits there too.
inline constexpr WindowLevel COMPANION_STAGE_LEVEL = 1000;

// The window service on a desktop whose compositor draws the stage: what it
// answers comes from the companion as it changes (see CompanionLink), so that
// asking never waits. Main thread only.
class CompanionWindowService final : public WindowService {
 public:
  // Starts from `known`; `hidden`: the panel is never to be shown, which the
  // companion must know as it makes it. The link outlives the service.
  CompanionWindowService(TaskQueue& queue, CompanionLink& link, Known known, bool hidden);

  std::vector<ScreenInfo> screens() override;
  // Waits for the companion to make the stage (start-up).
  std::unique_ptr<Panel> createPanel(const PanelSettings& settings) override;
  std::vector<WindowInfo> onScreenWindows() override;
  WindowLevel stageLevel() const override { return COMPANION_STAGE_LEVEL; }
  bool reduceMotion() override { return !known_.animations; }
  void onScreensChanged(std::function<void()> changed) override { screensChanged_.push_back(std::move(changed)); }

  // The monitors as last told (the panel places itself with them).
  const std::vector<Monitor>& monitors() const { return known_.monitors; }

 private:
  void update(const Known& known);
  void lost();

  TaskQueue& queue_;
  CompanionLink& link_;
  Known known_;
  const bool hidden_;
  bool lost_ = false;
  std::vector<std::function<void()>> screensChanged_;
};

}  // namespace wrenmoor::companion
