/*
 * Encodes cairo images with encodePng and checks the result by decoding the bytes with libspng and
 * comparing pixels. The tests write pixels straight into the surface's memory, so the writes sit
 * between a cairo flush and a mark-dirty call. Cairo holds colours premultiplied by alpha while
 * PNG holds them straight, so the translucent test multiplies the decoded colours again before it
 * compares. Opaque images are compared directly.
 */
#include "stage/png.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace wrenmoor {
namespace {

struct Decoded {
  std::uint32_t width = 0, height = 0;
  std::uint8_t colourType = 0;
  std::vector<std::uint8_t> rgba;  // straight RGBA, 8 bits a channel
};

// Decodes with libspng, independently of how the bytes were made.
Decoded decode(std::span<const unsigned char> png) {
  Decoded out;
  // The checks here are EXPECT because fatal assertions need a function that returns void; after a
  // failure decoding carries on and the caller compares whatever came out.
  std::unique_ptr<spng_ctx, Free<spng_ctx_free>> ctx(spng_ctx_new(0));
  EXPECT_EQ(spng_set_png_buffer(ctx.get(), png.data(), png.size()), 0);
  spng_ihdr header{};
  EXPECT_EQ(spng_get_ihdr(ctx.get(), &header), 0);
  out.width = header.width;
  out.height = header.height;
  out.colourType = header.color_type;
  std::size_t size = 0;
  EXPECT_EQ(spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size), 0);
  out.rgba.resize(size);
  EXPECT_EQ(spng_decode_image(ctx.get(), out.rgba.data(), size, SPNG_FMT_RGBA8, 0), 0);
  return out;
}

// Rows are a stride apart, which cairo may pad beyond width * 4, and the 4 bytes a pixel hold for
// ARGB32 and RGB24 only.
unsigned char* at(cairo_surface_t* image, int x, int y) {
  return cairo_image_surface_get_data(image) + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(image) +
         static_cast<std::ptrdiff_t>(x) * 4;
}

std::uint32_t pixelAt(cairo_surface_t* image, int x, int y) {
  std::uint32_t pixel;
  // Copied whole, the pixel is a native-endian integer with alpha in the top byte, whatever the
  // machine's byte order.
  std::memcpy(&pixel, at(image, x, y), 4);
  return pixel;
}

void setPixel(cairo_surface_t* image, int x, int y, std::uint32_t pixel) { std::memcpy(at(image, x, y), &pixel, 4); }

// Every alpha with every channel value it can carry premultiplied: the
// straight colours in the file, premultiplied again, give back cairo's pixels
// exactly, and alpha is kept as it is.
TEST(Png, TranslucentPixelsComeBackExactlyOnceMultipliedAgain) {
  const CairoSurface image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 256, 256));
  cairo_surface_flush(image.get());
  for (std::uint32_t a = 0; a < 256; ++a)
    for (std::uint32_t c = 0; c < 256; ++c) {
      const std::uint32_t v = std::min(c, a);  // premultiplied: never above alpha
      const std::uint32_t other = a / 2;
      // No channel exceeds alpha: a = 200 and c = 50 give red 50, green 100 and blue 150.
      setPixel(image.get(), static_cast<int>(c), static_cast<int>(a), a << 24 | v << 16 | other << 8 | (a - v));
    }
  cairo_surface_mark_dirty(image.get());

  const auto png = encodePng(image.get());
  ASSERT_TRUE(png.has_value());
  const Decoded decoded = decode(png->bytes());
  ASSERT_EQ(decoded.width, 256u);
  ASSERT_EQ(decoded.height, 256u);
  EXPECT_EQ(decoded.colourType, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
  int wrong = 0;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const std::uint32_t want = pixelAt(image.get(), x, y);
      const std::uint8_t* p = &decoded.rgba[(static_cast<std::size_t>(y) * 256 + x) * 4];
      const std::uint32_t a = p[3];
      // Adding 127 rounds to the nearest: for a = 2, straight 128 gives (256 + 127) / 255 = 1.
      auto premultiplied = [a](std::uint32_t c) { return (c * a + 127) / 255; };
      const std::uint32_t got =
          a == 0 ? 0 : a << 24 | premultiplied(p[0]) << 16 | premultiplied(p[1]) << 8 | premultiplied(p[2]);
      // Each mismatch is counted, but only the first five are printed.
      if (got != (a == 0 ? 0 : want) && wrong++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got << " for " << want;
    }
  EXPECT_EQ(wrong, 0);
}

TEST(Png, OpaqueImagesGoOutAsRgbWithTheirColours) {
  const CairoSurface image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 3, 2));
  const std::uint32_t colours[] = {0xff0000, 0x00ff00, 0x0000ff, 0x123456, 0xffffff, 0x000000};
  cairo_surface_flush(image.get());
  // Three pixels a row: i = 4 lands in column 1 of row 1. The top byte stays 0, as RGB24 ignores
  // it.
  for (int i = 0; i < 6; ++i) setPixel(image.get(), i % 3, i / 3, colours[i]);
  cairo_surface_mark_dirty(image.get());

  const auto png = encodePng(image.get());
  ASSERT_TRUE(png.has_value());
  const Decoded decoded = decode(png->bytes());
  EXPECT_EQ(decoded.colourType, SPNG_COLOR_TYPE_TRUECOLOR);
  for (int i = 0; i < 6; ++i) {
    const std::uint8_t* p = &decoded.rgba[static_cast<std::size_t>(i) * 4];
    EXPECT_EQ((std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]), colours[i]) << i;
    // The file has no alpha channel, so decoding to RGBA fills in 255.
    EXPECT_EQ(p[3], 255) << i;
  }
}

// An alpha-only mask and a null surface both give an empty result rather than a file.
TEST(Png, OnlyImagesOfCairosTwoColourFormatsAreEncoded) {
  const CairoSurface mask(cairo_image_surface_create(CAIRO_FORMAT_A8, 4, 4));
  EXPECT_FALSE(encodePng(mask.get()).has_value());
  EXPECT_FALSE(encodePng(nullptr).has_value());
}

}  // namespace
}  // namespace wrenmoor
