/*
 * Brings PNG files and the X root window into one pixel array, so that tests compare and count
 * colours the same way whichever source they came from. Both loaders fill rows top to bottom
 * without padding, which the y * width + x indexing of Image::at relies on. Waiting is kept apart
 * from grabbing: a test drains its connection or repeats a check first, since a grab shows only
 * what the server has drawn by then.
 */
#include "support/screen_image.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include "layers/cairo_handles.h"

namespace wrenmoor::e2e {
namespace {

using namespace std::chrono_literals;

}  // namespace

// The bound is inclusive and alpha plays no part: for 0x336699 and tolerance 24, red is 51, so 27
// to 75 passes. A fully transparent PNG pixel, 0x00000000, therefore counts as black.
bool near(const Rgb& c, std::uint32_t colour, int tolerance) {
  return std::abs(c.red - static_cast<int>((colour >> 16) & 0xff)) <= tolerance &&
         std::abs(c.green - static_cast<int>((colour >> 8) & 0xff)) <= tolerance &&
         std::abs(c.blue - static_cast<int>(colour & 0xff)) <= tolerance;
}

int countOf(const Image& image, std::uint32_t colour, int tolerance) {
  int count = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) count += near(image.at(x, y), colour, tolerance) ? 1 : 0;
  return count;
}

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "rgb(" << c.red << ", " << c.green << ", " << c.blue << ")";
}

std::optional<Image> readPng(const std::string& path) {
  const CairoSurface png(cairo_image_surface_create_from_png(path.c_str()));
  // Cairo reports a missing or unreadable file through the surface's status, not a null pointer,
  // so those give nothing too.
  if (cairo_surface_status(png.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  // Whatever format the file decodes to, drawn into ARGB32 (over transparency).
  Image image{cairo_image_surface_get_width(png.get()), cairo_image_surface_get_height(png.get()), {}};
  const CairoSurface argb(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height));
  {
    const CairoContext cr(cairo_create(argb.get()));
    cairo_set_source_surface(cr.get(), png.get(), 0, 0);
    cairo_paint(cr.get());
  }
  // Cairo may hold back drawing until a flush, so the pixels must not be read before it.
  cairo_surface_flush(argb.get());
  const unsigned char* data = cairo_image_surface_get_data(argb.get());
  const int stride = cairo_image_surface_get_stride(argb.get());
  for (int y = 0; y < image.height; ++y) {
    // The stride is in bytes and may exceed width * 4, so the row is found in bytes first and any
    // padding is left out of the copy.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    image.pixels.insert(image.pixels.end(), row, row + image.width);
  }
  return image;
}

// Writes `image` where a failing test names it, so that a person can look.
std::string savePng(const Image& image, const std::string& name) {
  // The process id keeps test binaries running side by side apart; reusing a name within one
  // process overwrites the earlier picture.
  std::string path = testing::TempDir() + name + "-" + std::to_string(getpid()) + ".png";
  // RGB24 ignores the top byte. Grabbed pixels have 0 there, which ARGB32 would save as fully
  // transparent.
  const CairoSurface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height));
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride)[x] =
          image.pixels[static_cast<std::size_t>(y) * image.width + x];
  cairo_surface_mark_dirty(surface.get());
  cairo_surface_write_to_png(surface.get(), path.c_str());
  return path;
}

// What the screen shows in `area` of the root window, every window included.
Image grabRoot(const XConnection& x, xcb_rectangle_t area) {
  xcb_connection_t* c = x.get();
  const Owned<xcb_get_image_reply_t> reply(xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x.screen().root, area.x, area.y, area.width, area.height, ~0U),
      nullptr));
  // The server refuses an area reaching past the root's edges, which ends up here as a null reply.
  if (!reply) throw std::runtime_error("GetImage of the root window failed");
  const auto bytes = static_cast<std::size_t>(xcb_get_image_data_length(reply.get()));
  // A 24-bit screen keeps 32 bits a pixel, in the server's (here little-endian) order.
  if (bytes != std::size_t{area.width} * area.height * 4)
    throw std::runtime_error("the root's image is not 32 bits a pixel");
  Image image{area.width, area.height, std::vector<std::uint32_t>(bytes / 4)};
  std::memcpy(image.pixels.data(), xcb_get_image_data(reply.get()), bytes);
  // The top byte is unused at depth 24 and may hold anything; cleared, pixels compare equal to
  // 0x00RRGGBB.
  for (std::uint32_t& p : image.pixels) p &= 0xffffff;
  return image;
}

void sync(const XConnection& x) {
  // The server handles a connection's requests in order, so this reply, whose content is not used,
  // comes only after all earlier ones are done.
  const Owned<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
}

// Polls `check` until it gives an empty string or `deadline` passes; gives the
// last complaint then.
std::string awaitCheck(const std::function<std::string()>& check, Deadline deadline) {
  // Runs once even when the deadline has already passed.
  std::string complaint = check();
  while (!complaint.empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    complaint = check();
  }
  return complaint;
}

}  // namespace wrenmoor::e2e
