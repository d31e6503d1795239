#include "layers/image_scaling.h"

namespace wrenmoor {

CairoSurface scaledImage(cairo_surface_t* image, PixelSize size, cairo_format_t format) {
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  CairoSurface out(cairo_image_surface_create(format, size.width, size.height));
  if (cairo_surface_status(out.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  const CairoContext cr(cairo_create(out.get()));
  cairo_scale(cr.get(), static_cast<double>(size.width) / width, static_cast<double>(size.height) / height);
  cairo_set_source_surface(cr.get(), image, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(cairo_get_source(cr.get()), CAIRO_EXTEND_PAD);
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr.get());
  cairo_surface_flush(out.get());
  return cairo_status(cr.get()) == CAIRO_STATUS_SUCCESS ? std::move(out) : nullptr;
}

}  // namespace wrenmoor
