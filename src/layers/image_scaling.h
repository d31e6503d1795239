#pragma once

#include <cairo.h>

#include "base/geometry.h"
#include "layers/cairo_handles.h"

namespace wrenmoor {

// `image` drawn anew at `size` in `format`, filtered bilinearly with its edges
// stretched, as a capture fills a frame of another size. Null when the new
// image cannot be made.
CairoSurface scaledImage(cairo_surface_t* image, PixelSize size, cairo_format_t format);

}  // namespace wrenmoor
