/*
 * Draws the layer tree into an off-screen surface, then copies the result to the window, so that
 * no half-drawn frame is painted there. Both passes are clipped to the same boxes, so pixels
 * outside them stay as earlier frames left them.
 */
#include "platform/x11/panel_canvas.h"

#include <cairo-xcb.h>

#include <cstdio>

#include "platform/renderer.h"

namespace wrenmoor::x11 {

std::unique_ptr<PanelCanvas> PanelCanvas::create(const Connection& connection, xcb_window_t window,
                                                 xcb_visualtype_t* visual, PixelSize size, CanvasScale scale) {
  CairoSurface surface(cairo_xcb_surface_create(connection.get(), window, visual, size.width, size.height));
  // A pixmap like the window, kept for the panel's life: a frame allocates nothing.
  CairoSurface back(cairo_surface_create_similar(surface.get(), CAIRO_CONTENT_COLOR_ALPHA, size.width, size.height));
  // Cairo answers a failure with a surface in an error state, not with null, so the status has to
  // be asked.
  for (cairo_surface_t* made : {surface.get(), back.get()}) {
    if (cairo_surface_status(made) != CAIRO_STATUS_SUCCESS) {
      std::fprintf(stderr, "wrenmoor-stage: cannot draw into the panel: %s\n",
                   cairo_status_to_string(cairo_surface_status(made)));
      return nullptr;
    }
  }
  return std::unique_ptr<PanelCanvas>(new PanelCanvas(connection, std::move(surface), std::move(back), scale));
}

namespace {

// Keeps what `cr` draws to `parts`, when given.
void clipTo(cairo_t* cr, const std::vector<CanvasBox>* parts) {
  // Null leaves the whole surface open, while an empty list clips everything away.
  if (parts == nullptr) return;
  for (const CanvasBox& box : *parts) cairo_rectangle(cr, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
  cairo_clip(cr);
}

}  // namespace

void PanelCanvas::paint(const Layer& root, TimePoint now, cairo_surface_t* under, const std::vector<CanvasBox>* parts) {
  {
    const CairoContext cr(cairo_create(back_.get()));
    clipTo(cr.get(), parts);
    // The back surface still holds the previous frame, so the clipped area is first overwritten
    // with `under`, or cleared to transparent without it.
    cairo_set_operator(cr.get(), under ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_CLEAR);
    if (under) cairo_set_source_surface(cr.get(), under, 0, 0);
    cairo_paint(cr.get());
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
    render(cr.get(), root, RenderValues::Presentation, now, scale_.pixelsPerPoint, scale_.heightPoints,
           [this](const Surface& contents) {
             if (const auto pixmap = contents.pixmap()) return frames_.viewOf(contents, *pixmap);
             return copies_.copyOf(contents);
           });
    report(cairo_status(cr.get()));
    // Only after render, whose lookups mark what this frame uses; swept earlier, copies it still
    // needs would go.
    copies_.dropUnused();
    frames_.dropUnused();
  }
  const CairoContext show(cairo_create(window_.get()));
  clipTo(show.get(), parts);
  cairo_set_source_surface(show.get(), back_.get(), 0, 0);
  // Replaces the window's pixels, alpha included; blending would let the previous frame show
  // through translucent parts.
  cairo_set_operator(show.get(), CAIRO_OPERATOR_SOURCE);
  cairo_paint(show.get());
  report(cairo_status(show.get()));
  cairo_surface_flush(window_.get());
}

void PanelCanvas::report(cairo_status_t status) {
  // Told once for the canvas's life, or a lasting failure would print at every frame.
  if (status == CAIRO_STATUS_SUCCESS || reported_) return;
  reported_ = true;
  std::fprintf(stderr, "wrenmoor-stage: cannot draw the panel: %s\n", cairo_status_to_string(status));
}

}  // namespace wrenmoor::x11
