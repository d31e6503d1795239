#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

#include "platform/frame.h"
#include "platform/x11/connection.h"

namespace wrenmoor::x11 {

// Cairo surfaces of the main connection over captured frames' pixmaps, one per
// pool slot. Drawn from where they are, with RENDER on the server: a surface of
// the capture connection would be read back and sent again at every paint. A
// view is kept while its slot's frames are drawn, so the RENDER picture over a
// slot is made once. Main thread only.
class FrameViews {
 public:
  // Views are made on `connection`, in the root's visual (the frames' own).
  explicit FrameViews(const Connection& connection) : connection_(connection) {}

  // A surface over `frame`'s `pixmap`; null when cairo cannot make one. The
  // frame is held until a later `dropUnused` finds it no longer drawn: its
  // slot is then reused, or its pixmap freed, on the capture connection only
  // after what we drew from it was sent a whole repaint earlier.
  cairo_surface_t* viewOf(const Surface& frame, const ServerPixmap& pixmap);
  // Drops the views not asked for since the last call: their slots are gone or
  // no longer shown.
  void dropUnused();

 private:
  struct View {
    std::uint64_t slot;
    CairoSurface surface;
    SurfaceRef frame;  // the latest frame drawn through it
    bool used;
  };
  const Connection& connection_;
  std::vector<View> views_;
};

}  // namespace wrenmoor::x11
