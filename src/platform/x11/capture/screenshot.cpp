#include "platform/x11/capture/screenshot.h"

#include <xcb/xfixes.h>

#include <cstring>

#include "layers/image_scaling.h"
#include "platform/x11/capture/read_pixels.h"

namespace wrenmoor::x11 {
namespace {

// Draws the cursor image XFixes gives (premultiplied ARGB) at the pointer, for
// an image whose (0, 0) is `origin` in root pixels.
void drawCursor(xcb_connection_t* c, cairo_surface_t* image, const PixelRect& origin) {
  const auto cursor = awaitReply(c, xcb_xfixes_get_cursor_image(c), xcb_xfixes_get_cursor_image_reply);
  if (!cursor || cursor->width == 0 || cursor->height == 0) return;
  const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(cursor.reply.get());
  const int length = xcb_xfixes_get_cursor_image_cursor_image_length(cursor.reply.get());
  if (length < cursor->width * cursor->height) return;
  CairoSurface shape(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cursor->width, cursor->height));
  if (cairo_surface_status(shape.get()) != CAIRO_STATUS_SUCCESS) return;
  unsigned char* out = cairo_image_surface_get_data(shape.get());
  const int stride = cairo_image_surface_get_stride(shape.get());
  for (int y = 0; y < cursor->height; ++y)
    std::memcpy(out + static_cast<std::ptrdiff_t>(y) * stride, pixels + static_cast<std::ptrdiff_t>(y) * cursor->width,
                static_cast<std::size_t>(cursor->width) * 4);
  cairo_surface_mark_dirty(shape.get());
  const CairoContext cr(cairo_create(image));
  cairo_set_source_surface(cr.get(), shape.get(), cursor->x - cursor->xhot - origin.x,
                           cursor->y - cursor->yhot - origin.y);
  cairo_paint(cr.get());
}

// `image` at `size`, bilinear; `image` itself when it has that size already.
CairoSurface resized(CairoSurface image, PixelSize size) {
  const int width = cairo_image_surface_get_width(image.get());
  const int height = cairo_image_surface_get_height(image.get());
  if (width == size.width && height == size.height) return image;
  return scaledImage(image.get(), size, CAIRO_FORMAT_RGB24);
}

}  // namespace

std::variant<SurfaceRef, CaptureFailure> takeScreenshot(Display& display, const Screens& screens, DisplayId output,
                                                        PixelSize size, bool cursor) {
  xcb_connection_t* c = display.get();
  if (display.broken()) return CaptureFailure::ConnectionLost;
  const auto area = screens.pixelsOf(output);
  if (!area) return CaptureFailure::OutputGone;
  // One side that is zero or negative discards both, and the output's own size is used.
  if (size.width <= 0 || size.height <= 0) size = {area->width, area->height};
  // The root's pixels are what the screen shows: windows, redirected or not,
  // are drawn there by the server or by a compositing manager.
  const xcb_screen_t& screen = display.connection().screen();
  CairoSurface image = readPixels(c, display.extensions().shm ? ReadBack::SharedMemory : ReadBack::Request, screen.root,
                                  screen.root_depth, *area);
  if (!image) return display.broken() ? CaptureFailure::ConnectionLost : CaptureFailure::Refused;
  if (cursor) drawCursor(c, image.get(), *area);
  image = resized(std::move(image), size);
  if (!image) return CaptureFailure::Refused;
  cairo_surface_flush(image.get());
  return std::make_shared<Surface>(std::move(image), size.width, size.height);
}

}  // namespace wrenmoor::x11
