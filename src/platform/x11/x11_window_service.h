#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/subscription.h"
#include "base/task_queue.h"
#include "platform/window_service.h"
#include "platform/x11/display_state.h"

namespace wrenmoor::x11 {

// What the display thread knew of the screens, the windows and the settings
// when the window service started.
struct WindowsKnown {
  std::vector<ScreenInfo> screens;
  std::vector<WindowInfo> windows;
  bool reduceMotion = false;
};

// The window service on X11, on the main thread: what it answers comes from
// the display thread as it changes, so that asking never waits for the server.
// Main thread only, but for the calls that say otherwise.
class X11WindowService final : public WindowService {
 public:
  // Knows nothing until `begin`. Both arguments outlive the service.
  X11WindowService(TaskQueue& queue, Display& display) : queue_(queue), display_(display) {}
  // Starts from `known`; its work goes to `state` on the display thread,
  // which outlives the service.
  void begin(DisplayState& state, WindowsKnown known) {
    state_ = &state;
    known_ = std::move(known);
  }

  std::vector<ScreenInfo> screens() override { return known_.screens; }
  // Waits for the display thread to make the window (start-up).
  std::unique_ptr<Panel> createPanel(const PanelSettings& settings) override;
  // The list as last read: it is read again, on the display thread, after the
  // root's children changed. Empty until the first read.
  std::vector<WindowInfo> onScreenWindows() override { return known_.windows; }
  WindowLevel stageLevel() const override { return OVERRIDE_REDIRECT_LEVEL; }
  bool reduceMotion() override { return known_.reduceMotion; }
  void onScreensChanged(std::function<void()> changed) override;

  // Display thread: where the display thread's news go, to be taken up on the
  // main thread.
  WindowsWatch::Callbacks news();

 private:
  TaskQueue& queue_;
  Display& display_;
  DisplayState* state_ = nullptr;
  WindowsKnown known_;
  std::vector<std::function<void()>> screensChanged_;
  Subscription alive_ = Subscription::make();
};

}  // namespace wrenmoor::x11
