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

  // A surface over `pixmap`, of `width` × `height` pixels; null when cairo
  // cannot make one.
  cairo_surface_t* viewOf(const ServerPixmap& pixmap, int width, int height);
  // Drops the views not asked for since the last call: their slots are gone or
  // no longer shown.
  void dropUnused();

 private:
  struct View {
    std::uint64_t slot;
    CairoSurface surface;
    bool used;
  };
  const Connection& connection_;
  std::vector<View> views_;
};

}  // namespace wrenmoor::x11
