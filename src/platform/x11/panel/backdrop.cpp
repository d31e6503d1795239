/*
 * Fills a pixmap of the root's depth with what lies under a rectangle of the screen and wraps it
 * in a cairo surface. Two routes fill it: a server-side copy of the root window, or a scene drawn
 * through a render picture. Both start by making the pixmap and end by handing it over with its
 * surface. A null result means an id, the size, the visual or the surface could not be had;
 * drawing requests are sent without waiting for errors.
 */
#include "platform/x11/panel/backdrop.h"

#include <cairo-xcb.h>

#include "base/diagnostics.h"
#include "platform/x11/display/visuals.h"

namespace wrenmoor::x11 {
namespace {

// A pixmap of the root's depth and `pixels`' size; none when the size cannot be one.
OwnedXid<xcb_free_pixmap> newPixmap(Display& display, const PixelRect& pixels) {
  // The upper bound also keeps the 16-bit casts below exact: a width of 70000 would otherwise wrap
  // to 4464.
  if (pixels.width <= 0 || pixels.height <= 0 || pixels.width > 32767 || pixels.height > 32767) return {};
  xcb_connection_t* c = display.get();
  const xcb_screen_t& screen = display.connection().screen();
  const auto id = display.connection().newId();
  if (!id) return {};
  // Not waited for: a refusal leaves a blank copy, which is all the panel loses.
  xcb_create_pixmap(c, screen.root_depth, *id, screen.root, static_cast<std::uint16_t>(pixels.width),
                    static_cast<std::uint16_t>(pixels.height));
  return OwnedXid<xcb_free_pixmap>(c, *id);
}

}  // namespace

std::unique_ptr<Backdrop> Backdrop::made(Display& display, Pixmap pixmap, const PixelRect& pixels) {
  const xcb_screen_t& screen = display.connection().screen();
  // The pixmap has the root's depth, so the root's visual describes its pixels.
  xcb_visualtype_t* visual = visualOf(screen, screen.root_visual);
  if (visual == nullptr) return nullptr;
  CairoSurface surface(cairo_xcb_surface_create(display.get(), pixmap.get(), visual, pixels.width, pixels.height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    diagnose(std::string("cannot draw from the copy of the screen: ") +
             cairo_status_to_string(cairo_surface_status(surface.get())));
    return nullptr;
  }
  // Moving the pixmap keeps its id, so the surface created from that id stays valid.
  return std::unique_ptr<Backdrop>(new Backdrop(std::move(pixmap), std::move(surface)));
}

std::unique_ptr<Backdrop> Backdrop::ofScreen(Display& display, const PixelRect& pixels) {
  Pixmap pixmap = newPixmap(display, pixels);
  const auto gc = display.connection().newId();
  // If only the context's id is missing, the pixmap's owner frees it on return.
  if (pixmap.get() == 0 || !gc) return nullptr;
  xcb_connection_t* c = display.get();
  // The root's own contents hold only its background: the windows on it come
  // with IncludeInferiors.
  const std::uint32_t inferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
  xcb_create_gc(c, *gc, pixmap.get(), XCB_GC_SUBWINDOW_MODE, &inferiors);
  // With `pixels` at (100, 50), root pixel (110, 70) lands at (10, 20).
  xcb_copy_area(c, display.connection().root(), pixmap.get(), *gc, static_cast<std::int16_t>(pixels.x),
                static_cast<std::int16_t>(pixels.y), 0, 0, static_cast<std::uint16_t>(pixels.width),
                static_cast<std::uint16_t>(pixels.height));
  // Requests run in order, so the copy is done before this takes effect.
  xcb_free_gc(c, *gc);
  return made(display, std::move(pixmap), pixels);
}

std::unique_ptr<Backdrop> Backdrop::ofScene(Display& display, Scene& scene, const PixelRect& pixels) {
  Pixmap pixmap = newPixmap(display, pixels);
  if (pixmap.get() == 0) return nullptr;
  xcb_connection_t* c = display.get();
  const xcb_screen_t& screen = display.connection().screen();
  // Needed only while drawing: it is released on return, while the pixmap lives on in the result.
  const OwnedXid<xcb_render_free_picture> target(c, xcb_generate_id(c));
  xcb_render_create_picture(c, target.get(), pixmap.get(), display.extensions().formatOf(screen.root_visual), 0,
                            nullptr);
  scene.drawBelowPanel(target.get(), ScenePlacement::unscaledFrom(pixels), {0, 0, pixels.width, pixels.height});
  return made(display, std::move(pixmap), pixels);
}

}  // namespace wrenmoor::x11
