#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "base/task_queue.h"
#include "platform/window_service.h"

namespace wrenmoor {

// What was done with one panel. It outlives the panel, so a test can look after
// the stage has let the panel go.
struct SimPanelState {
  WindowId number{};
  PanelSettings settings;          // as the panel was created
  bool ignoresMouseEvents = true;  // now
  bool shown = false;              // ordered front and not ordered out since
  int orderFrontCalls = 0;
  int orderOutCalls = 0;
  const Layer* hosted = nullptr;
  bool destroyed = false;
};

// Screens, windows and panels as a test scripts them. Main thread.
class SimWindows final : public WindowService {
 public:
  static constexpr WindowLevel STAGE_LEVEL = 100;
  static constexpr WindowId DEFAULT_PANEL_NUMBER{0x400001};

  // Starts with no screens, no windows, no wish for less motion.
  explicit SimWindows(TaskQueue& queue);

  std::vector<ScreenInfo> screens() override;
  // Returns null when the test said panels fail; the panel is not added to the
  // on-screen window list (the test scripts that list alone).
  std::unique_ptr<Panel> createPanel(const PanelSettings& settings) override;
  std::vector<WindowInfo> onScreenWindows() override;
  WindowLevel stageLevel() const override;
  bool reduceMotion() override;
  void onScreensChanged(std::function<void()> changed) override;

  // Replaces the screens without telling anyone, as before start-up.
  void setScreens(std::vector<ScreenInfo> screens);
  // Replaces the screens and posts every onScreensChanged callback to the queue,
  // as a real change is reported on the main thread.
  void changeScreens(std::vector<ScreenInfo> screens);
  void setOnScreenWindows(std::vector<WindowInfo> windows);
  void setReduceMotion(bool reduce);
  // The number the next panel gets; DEFAULT_PANEL_NUMBER until set.
  void setNextPanelNumber(WindowId number);
  // True: createPanel returns null from now on.
  void setPanelsFail(bool fail);

  // The latest panel made, or null before the first.
  const SimPanelState* panel() const;
  std::size_t panelsMade() const;

 private:
  TaskQueue& queue_;
  std::vector<ScreenInfo> screens_;
  std::vector<WindowInfo> windows_;
  bool reduceMotion_ = false;
  WindowId nextPanelNumber_ = DEFAULT_PANEL_NUMBER;
  bool panelsFail_ = false;
  std::vector<std::function<void()>> screenWatchers_;
  std::vector<std::shared_ptr<SimPanelState>> panels_;
};

}  // namespace wrenmoor
