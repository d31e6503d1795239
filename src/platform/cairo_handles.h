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

}  // namespace wrenmoor
