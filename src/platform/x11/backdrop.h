#pragma once

#include <xcb/xcb.h>

#include <memory>

#include "platform/cairo_handles.h"
#include "platform/frame.h"
#include "platform/x11/connection.h"
#include "platform/x11/screens.h"

namespace wrenmoor::x11 {

// What the screen showed under a rectangle, every window included, kept in a
// server-side pixmap of the root's depth. Without a compositing manager the
// panel's ARGB pixels are copied to the screen, so the panel paints this under
// its layers to let them blend with what really lies below. Main thread only.
class Backdrop {
 public:
  // Copies `pixels` (root coordinates) of the root window as it is now, without
  // waiting for the server. Gives nothing, with a reason on stderr, when no
  // copy can be asked for.
  static std::unique_ptr<Backdrop> capture(const Connection& connection, const PixelRect& pixels);
  // Draws from `below`, pixels of the server (composed by the capture without
  // the panel), held as long as the backdrop. Nothing when cairo cannot.
  static std::unique_ptr<Backdrop> over(const Connection& connection, SurfaceRef below);

  // The copy, to paint from; its (0, 0) is the rectangle's top-left corner.
  cairo_surface_t* surface() const { return surface_.get(); }

 private:
  using Pixmap = OwnedXid<xcb_free_pixmap>;
  Backdrop(Pixmap pixmap, SurfaceRef held, CairoSurface surface)
      : pixmap_(std::move(pixmap)), held_(std::move(held)), surface_(std::move(surface)) {}

  Pixmap pixmap_;         // a copy of our own, or none
  SurfaceRef held_;       // someone else's pixels, or none
  CairoSurface surface_;  // drawn through the pixmap, so released before it
};

}  // namespace wrenmoor::x11
