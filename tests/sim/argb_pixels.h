#pragma once

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>

namespace wrenmoor {

// One premultiplied ARGB32 pixel, 0..255 a channel.
struct Argb {
  int a, r, g, b;
};

inline void PrintTo(const Argb& p, std::ostream* os) {
  *os << "argb(" << p.a << ", " << p.r << ", " << p.g << ", " << p.b << ")";
}

// The pixel at column `x`, row `y` (from the top) of an ARGB32 image.
inline Argb pixelAt(cairo_surface_t* image, int x, int y) {
  cairo_surface_flush(image);
  const unsigned char* row =
      cairo_image_surface_get_data(image) + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(image);
  std::uint32_t v = 0;
  std::memcpy(&v, row + static_cast<std::ptrdiff_t>(4) * x, sizeof v);
  return {int(v >> 24), int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)};
}

// Whether every channel of `got` lies within `tolerance` of `want`.
inline bool near(Argb got, Argb want, int tolerance) {
  return std::abs(got.a - want.a) <= tolerance && std::abs(got.r - want.r) <= tolerance &&
         std::abs(got.g - want.g) <= tolerance && std::abs(got.b - want.b) <= tolerance;
}

}  // namespace wrenmoor
