#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <optional>

#include "base/subscription.h"
#include "platform/window_service.h"
#include "platform/x11/display/display.h"
#include "platform/x11/panel/panel_painter.h"
#include "platform/x11/panel/panel_stacking.h"
#include "platform/x11/windows/compositor_presence.h"

namespace wrenmoor::x11 {

// Where the panel lies: its window in root pixels, and the points it shows there.
struct PanelPlacement {
  PixelRect pixels;
  CanvasScale scale;
};

// The overlay panel's window: a top-level override-redirect window that the
// window manager never sees, marked as a stage's panel. Where a compositing
// manager runs when it is made, it has an ARGB visual, and the manager blends
// it with what lies below; elsewhere it has the root's visual, so that its
// paints go straight to the screen, and it paints what lies below itself.
// Once shown it stays above every window below the stage's level. Display
// thread only.
class PanelWindow {
 public:
  // Creates the window unmapped at `placement`, named and with the input
  // region `settings` asks for. A few round trips, waited for (start-up).
  // Nothing, with a reason on stderr, when the server refuses any step.
  static std::unique_ptr<PanelWindow> create(Display& display, const PanelPlacement& placement,
                                             const PanelSettings& settings);
  PanelWindow(const PanelWindow&) = delete;
  PanelWindow& operator=(const PanelWindow&) = delete;

  xcb_window_t id() const { return window_.get(); }
  // Raises the window to the top of the stack, maps it and paints it.
  void orderFront();
  void orderOut();
  // True: an empty input region, so clicks reach what lies below; false: the whole window.
  void setIgnoresMouseEvents(bool ignores);
  PanelPainter& painter() { return *painter_; }

 private:
  using Window = OwnedXid<xcb_destroy_window>;
  using Colormap = OwnedXid<xcb_free_colormap>;
  PanelWindow(Display& display, Colormap colormap, Window window, const PixelRect& pixels, bool argb)
      : display_(display), colormap_(std::move(colormap)), window_(std::move(window)), pixels_(pixels), argb_(argb) {}
  void handle(const xcb_generic_event_t& event);
  // A compositing manager took over while the panel is mapped: makes sure it
  // composites the panel.
  void compositorStarted();
  // Whether something else blends the panel with the screen now.
  bool blended() const { return argb_ && compositor_->present(); }

  Display& display_;
  Colormap colormap_;  // only with an ARGB visual
  Window window_;
  const PixelRect pixels_;  // where it lies, in root pixels
  const bool argb_;
  std::optional<CompositorPresence> compositor_;
  std::unique_ptr<PanelPainter> painter_;
  std::unique_ptr<PanelStacking> stacking_;
  Subscription events_;
  bool mapped_ = false;
};

}  // namespace wrenmoor::x11
