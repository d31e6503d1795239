#pragma once

#include <cairo.h>

#include <memory>

namespace wrenmoor {

// Owns a C handle from the moment it is returned.
template <auto Release>
struct Free {
  void operator()(auto* p) const { Release(p); }
};

using CairoSurface = std::unique_ptr<cairo_surface_t, Free<cairo_surface_destroy>>;
using CairoContext = std::unique_ptr<cairo_t, Free<cairo_destroy>>;
using CairoPattern = std::unique_ptr<cairo_pattern_t, Free<cairo_pattern_destroy>>;

// Pixels that can stand as a layer's contents: a captured frame (server-side on
// X11) or a drawn image. Shared, never copied on its way to the picture.
class Surface {
 public:
  Surface(CairoSurface surface, int width, int height) : surface_(std::move(surface)), width_(width), height_(height) {}
  cairo_surface_t* get() const { return surface_.get(); }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  CairoSurface surface_;
  int width_;
  int height_;
};

using SurfaceRef = std::shared_ptr<Surface>;

}  // namespace wrenmoor
