#pragma once

#include <xcb/xcb.h>

#include "base/subscription.h"
#include "base/task_queue.h"
#include "layers/layer.h"
#include "platform/window_service.h"
#include "platform/x11/display_state.h"

namespace wrenmoor::x11 {

// The overlay panel as the stage sees it, on the main thread: its window and
// its drawing live on the display thread (see PanelWindow and PanelPainter),
// which each call hands its work to. After a change of the hosted layers it
// hands over a copy of them (their animations included) once per turn of the
// main loop. Main thread only.
class X11Panel final : public Panel {
 public:
  // The panel whose window `state` made as `window`; `queue` is the main
  // thread's. Every argument outlives the panel.
  X11Panel(TaskQueue& queue, Display& display, DisplayState& state, xcb_window_t window)
      : queue_(queue), display_(display), state_(state), window_(window) {}

  WindowId number() const override { return WindowId{window_}; }
  void orderFront() override;
  void orderOut() override;
  void setIgnoresMouseEvents(bool ignores) override;
  void host(const Layer& root) override;
  void setNeedsDisplay() override;
  // A layer's contents changed only in `parts`: a captured frame tells none
  // (the display thread drew it), an image tells which.
  void setNeedsDisplay(const Layer& layer, const std::vector<Rect>& parts) override;
  void refreshBackdrop() override;

 private:
  // Hands the layers over now if they changed since they last were: a request
  // that follows must find the panel showing what the stage set before it.
  void handOver();
  // Runs `work` with the panel's window on the display thread.
  template <typename F>
  void onDisplay(F work) {
    handOver();
    display_.post([&state = state_, work = std::move(work)]() mutable {
      if (PanelWindow* panel = state.panel()) work(*panel);
    });
  }

  TaskQueue& queue_;
  Display& display_;
  DisplayState& state_;
  const xcb_window_t window_;
  const Layer* root_ = nullptr;
  bool changed_ = false;  // since the layers were last handed over
  Subscription alive_ = Subscription::make();
};

}  // namespace wrenmoor::x11
