#pragma once

#include <cairo.h>

#include <memory>

#include "base/handles.h"

namespace wrenmoor {

using CairoSurface = std::unique_ptr<cairo_surface_t, Free<cairo_surface_destroy>>;
using CairoContext = std::unique_ptr<cairo_t, Free<cairo_destroy>>;
using CairoPattern = std::unique_ptr<cairo_pattern_t, Free<cairo_pattern_destroy>>;

}  // namespace wrenmoor
