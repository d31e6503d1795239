#include "platform/x11/backdrop.h"

#include <cairo-xcb.h>

#include <cstdio>

#include "platform/x11/visuals.h"

namespace wrenmoor::x11 {

std::unique_ptr<Backdrop> Backdrop::capture(const Connection& connection, const PixelRect& pixels) {
  xcb_connection_t* c = connection.get();
  const xcb_screen_t& screen = connection.screen();
  xcb_visualtype_t* visual = visualOf(screen, screen.root_visual);
  const auto pixmapId = connection.newId();
  const auto gcId = connection.newId();
  if (visual == nullptr || !pixmapId || !gcId || pixels.width <= 0 || pixels.height <= 0) {
    std::fprintf(stderr, "wrenmoor-stage: cannot copy the screen under the panel\n");
    return nullptr;
  }
  const auto width = static_cast<std::uint16_t>(pixels.width);
  const auto height = static_cast<std::uint16_t>(pixels.height);
  // Not waited for: the panel comes on screen while the server is busy or
  // stopped. A refusal reaches stderr through the connection's events, and the
  // panel then paints over a blank copy.
  xcb_create_pixmap(c, screen.root_depth, *pixmapId, screen.root, width, height);
  Pixmap pixmap(c, *pixmapId);
  // The root's own contents hold only its background: the windows on it come
  // with IncludeInferiors.
  const std::uint32_t inferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
  xcb_create_gc(c, *gcId, *pixmapId, XCB_GC_SUBWINDOW_MODE, &inferiors);
  xcb_copy_area(c, screen.root, *pixmapId, *gcId, static_cast<std::int16_t>(pixels.x),
                static_cast<std::int16_t>(pixels.y), 0, 0, width, height);
  xcb_free_gc(c, *gcId);
  CairoSurface surface(cairo_xcb_surface_create(c, *pixmapId, visual, pixels.width, pixels.height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "wrenmoor-stage: cannot draw from the copy of the screen: %s\n",
                 cairo_status_to_string(cairo_surface_status(surface.get())));
    return nullptr;
  }
  return std::unique_ptr<Backdrop>(new Backdrop(std::move(pixmap), nullptr, std::move(surface)));
}

std::unique_ptr<Backdrop> Backdrop::over(const Connection& connection, SurfaceRef below) {
  const auto pixmap = below ? below->pixmap() : std::nullopt;
  const xcb_screen_t& screen = connection.screen();
  xcb_visualtype_t* visual = visualOf(screen, screen.root_visual);
  if (!pixmap || visual == nullptr) return nullptr;
  CairoSurface surface(cairo_xcb_surface_create(connection.get(), pixmap->id, visual, below->width(), below->height()));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return std::unique_ptr<Backdrop>(new Backdrop(Pixmap(), std::move(below), std::move(surface)));
}

}  // namespace wrenmoor::x11
