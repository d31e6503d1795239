/*
 * Creates panels and keeps the main thread's copy of what the display thread reports. Reports
 * enter through the callbacks from news(), which post them to the main queue, where known_ is
 * updated. Panel creation goes the other way and needs state_ to be set first.
 */
#include "platform/x11/x11_window_service.h"

#include "base/thread_check.h"
#include "platform/x11/x11_panel.h"

namespace wrenmoor::x11 {

std::unique_ptr<Panel> X11WindowService::createPanel(const PanelSettings& settings) {
  assertMainThread(queue_);
  // Waits for the result, as the panel needs its window's id; this also lets the lambda borrow
  // settings.
  const auto window = display_.call([&] { return state_->createPanel(settings); });
  if (!window) return nullptr;
  return std::make_unique<X11Panel>(queue_, display_, *state_, *window);
}

void X11WindowService::onScreensChanged(std::function<void()> changed) {
  assertMainThread(queue_);
  screensChanged_.push_back(std::move(changed));
}

WindowsWatch::Callbacks X11WindowService::news() {
  // Display thread: each only hands the news over; the service may be gone
  // by the time they arrive, in which case they are dropped.
  TaskQueue& queue = queue_;
  // The guard is consulted in the posted task, on the main thread, before anything touches the
  // service.
  const auto take = [&queue, guard = alive_.guard([](auto apply) { apply(); })](auto apply) {
    queue.post([guard, apply = std::move(apply)]() mutable { guard(std::move(apply)); });
  };
  return {
      [this, take](std::vector<ScreenInfo> screens) {
        take([this, screens = std::move(screens)]() mutable {
          // Stored before the callbacks run, so that they find the new screens.
          known_.screens = std::move(screens);
          for (std::size_t i = 0; i < screensChanged_.size(); ++i) screensChanged_[i]();
        });
      },
      [this, take](std::vector<WindowInfo> windows) {
        take([this, windows = std::move(windows)]() mutable { known_.windows = std::move(windows); });
      },
      [this, take](bool reduceMotion) { take([this, reduceMotion] { known_.reduceMotion = reduceMotion; }); },
  };
}

}  // namespace wrenmoor::x11
