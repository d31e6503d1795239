#include "platform/x11/x11_panel.h"

#include "base/thread_check.h"
#include "layers/layer_snapshot.h"

namespace wrenmoor::x11 {

void X11Panel::orderFront() {
  onDisplay([](PanelWindow& panel) { panel.orderFront(); });
}

void X11Panel::orderOut() {
  onDisplay([](PanelWindow& panel) { panel.orderOut(); });
}

void X11Panel::setIgnoresMouseEvents(bool ignores) {
  onDisplay([ignores](PanelWindow& panel) { panel.setIgnoresMouseEvents(ignores); });
}

void X11Panel::refreshBackdrop() {
  onDisplay([](PanelWindow& panel) { panel.painter().refreshBackdrop(); });
}

void X11Panel::host(const Layer& root) {
  root_ = &root;
  setNeedsDisplay();
}

void X11Panel::setNeedsDisplay() {
  assertMainThread(queue_);
  if (std::exchange(changed_, true)) return;
  // Once per turn of the loop, however many changes the turn makes.
  queue_.post(alive_.guard([this] { handOver(); }));
}

void X11Panel::setNeedsDisplay(const Layer&, const std::vector<Rect>& parts) {
  // A live frame names no parts: the display thread drew them as it made it.
  if (!parts.empty()) setNeedsDisplay();
}

void X11Panel::handOver() {
  if (!std::exchange(changed_, false) || root_ == nullptr) return;
  auto layers = std::make_shared<const LayerSnapshot>(LayerSnapshot::of(*root_));
  display_.post([&state = state_, layers = std::move(layers)]() mutable {
    if (PanelWindow* panel = state.panel()) panel->painter().show(std::move(layers));
  });
}

}  // namespace wrenmoor::x11
