/*
 * Makes a cairo image of one colour and wraps it as a shared Surface, throwing when cairo cannot
 * make the image.
 */
#include "platform/sim/sim_surface.h"

#include <stdexcept>

namespace wrenmoor {

SurfaceRef makeSimSurface(PixelSize size, Colour fill) {
  CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.width, size.height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw std::invalid_argument("makeSimSurface: no image of that size");
  {
    // The context is gone by the end of this block, before the surface is flushed and handed on.
    const CairoContext cr(cairo_create(surface.get()));
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr.get(), fill.red, fill.green, fill.blue, fill.alpha);
    cairo_paint(cr.get());
  }
  cairo_surface_flush(surface.get());
  return std::make_shared<Surface>(std::move(surface), size.width, size.height);
}

}  // namespace wrenmoor
