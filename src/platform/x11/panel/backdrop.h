#pragma once

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <memory>

#include "layers/cairo_handles.h"
#include "platform/x11/capture/scene.h"
#include "platform/x11/display/display.h"
#include "platform/x11/windows/screens.h"

namespace wrenmoor::x11 {

// What the screen shows under the panel, kept in a pixmap of the root's depth
// and the panel's size. Where nothing blends the panel with the screen (no
// compositing manager, or a panel in the root's visual), the panel paints it
// under its layers, so that they blend with what really lies below. Display
// thread only.
class Backdrop {
 public:
  // A copy of the root's pixels under `pixels` (root pixels) as the screen
  // shows them now, windows included: taken before the panel is on screen.
  static std::unique_ptr<Backdrop> ofScreen(Display& display, const PixelRect& pixels);
  // What `scene` draws below the panel over `pixels`: every window but the
  // panel, as the screen would show them without it.
  static std::unique_ptr<Backdrop> ofScene(Display& display, Scene& scene, const PixelRect& pixels);

  // To paint from; its (0, 0) is the panel's top-left corner.
  cairo_surface_t* surface() const { return surface_.get(); }

 private:
  using Pixmap = OwnedXid<xcb_free_pixmap>;
  Backdrop(Pixmap pixmap, CairoSurface surface) : pixmap_(std::move(pixmap)), surface_(std::move(surface)) {}
  static std::unique_ptr<Backdrop> made(Display& display, Pixmap pixmap, const PixelRect& pixels);

  Pixmap pixmap_;
  CairoSurface surface_;  // drawn through the pixmap, so released before it
};

}  // namespace wrenmoor::x11
