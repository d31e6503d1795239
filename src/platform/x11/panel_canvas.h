#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <vector>

#include "platform/cairo_handles.h"
#include "platform/geometry.h"
#include "platform/layer.h"
#include "platform/renderer.h"
#include "platform/x11/connection.h"
#include "platform/x11/frame_views.h"
#include "platform/x11/server_copies.h"

namespace wrenmoor::x11 {

// How the layer tree maps onto the panel's pixels.
struct CanvasScale {
  double pixelsPerPoint = 1;
  double heightPoints = 0;  // the panel's height; layer y = 0 is its bottom edge
};

// The pixels of the panel's window. Each frame is composed off screen in a
// server-side back buffer and copied to the window whole, so that no half-drawn
// frame ever shows. Main thread only.
class PanelCanvas {
 public:
  // Draws into `window` of `size` pixels, whose visual is `visual`. Gives
  // nothing, with a reason on stderr, when cairo cannot draw there.
  static std::unique_ptr<PanelCanvas> create(const Connection& connection, xcb_window_t window,
                                             xcb_visualtype_t* visual, PixelSize size, CanvasScale scale);

  // Composes one frame, `under` (transparency when null; its (0, 0) at the
  // window's top-left corner) with `root` drawn over it as presented at `now`,
  // and shows it: all of it, or only `parts` (window pixels) when given, the
  // rest being as the frame before left it. A failure is reported on stderr once.
  void paint(const Layer& root, TimePoint now, cairo_surface_t* under, const std::vector<CanvasBox>* parts = nullptr);

 private:
  PanelCanvas(const Connection& connection, CairoSurface window, CairoSurface back, CanvasScale scale)
      : window_(std::move(window)), back_(std::move(back)), copies_(back_.get()), frames_(connection), scale_(scale) {}
  void report(cairo_status_t status);

  CairoSurface window_;
  CairoSurface back_;
  ServerCopies copies_;  // of image contents, drawn from in their place
  FrameViews frames_;    // over captured frames, drawn from where they lie
  CanvasScale scale_;
  bool reported_ = false;
};

}  // namespace wrenmoor::x11
