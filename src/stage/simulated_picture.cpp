/*
 * Paints the picture with cairo and returns it as a shared surface. A bad size, a failed image or
 * a failed drawing gives null, which `Stage::fakeStart` reports as a failure.
 */
#include "stage/simulated_picture.h"

#include <memory>

namespace wrenmoor {
namespace {

constexpr double SQUARE = 40;

}  // namespace

SurfaceRef drawSimulatedPicture(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  CairoSurface image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  const double w = width;
  const double h = height;
  {
    // The block ends the context before the image is flushed and moved away.
    CairoContext cr(cairo_create(image.get()));
    // Drawn in bottom-left-origin coordinates, y upward, as the picture is laid out.
    cairo_translate(cr.get(), 0, h);
    // The flip sends y to h - y: at height 600 the red square's span from 560 to 600 lands on rows
    // 0 to 39.
    cairo_scale(cr.get(), 1, -1);

    CairoPattern gradient(cairo_pattern_create_linear(0, 0, w, h));
    cairo_pattern_add_color_stop_rgba(gradient.get(), 0, 0.42, 0.7, 0.9, 1);
    cairo_pattern_add_color_stop_rgba(gradient.get(), 1, 0.04, 0.23, 0.42, 1);
    cairo_set_source(cr.get(), gradient.get());
    cairo_paint(cr.get());

    cairo_set_source_rgba(cr.get(), 1, 0.2, 0.2, 1);
    cairo_rectangle(cr.get(), 0, h - SQUARE, SQUARE, SQUARE);
    cairo_fill(cr.get());
    cairo_set_source_rgba(cr.get(), 0.2, 1, 0.2, 1);
    cairo_rectangle(cr.get(), w - SQUARE, 0, SQUARE, SQUARE);
    cairo_fill(cr.get());
    // Cairo keeps an error in the context, so one check covers the drawing above.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  }
  cairo_surface_flush(image.get());
  return std::make_shared<Surface>(std::move(image), width, height);
}

}  // namespace wrenmoor
