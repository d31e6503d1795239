#include "stage/simulated_picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "argb_pixels.h"

namespace wrenmoor {
namespace {

Argb opaque(double r, double g, double b) {
  return {255, static_cast<int>(std::lround(r * 255)), static_cast<int>(std::lround(g * 255)),
          static_cast<int>(std::lround(b * 255))};
}

TEST(SimulatedPicture, CornersAsShownOnTheStage) {
  constexpr int w = 300;
  constexpr int h = 200;
  const SurfaceRef picture = drawSimulatedPicture(w, h);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width(), w);
  ASSERT_EQ(picture->height(), h);
  cairo_surface_t* image = picture->get();
  ASSERT_EQ(cairo_image_surface_get_format(image), CAIRO_FORMAT_ARGB32);

  const Argb red = opaque(1, 0.2, 0.2);
  const Argb green = opaque(0.2, 1, 0.2);
  struct Probe {
    const char* what;
    int x, y;  // image pixels, first row at the top
    Argb want;
    int tolerance;
  };
  const Probe probes[] = {
      // The squares fill exactly 40 × 40 pixels: red in the top-left corner, green in the bottom-right.
      {"red square, top-left pixel", 0, 0, red, 0},
      {"red square, inner corner", 39, 39, red, 0},
      {"green square, bottom-right pixel", w - 1, h - 1, green, 0},
      {"green square, inner corner", w - 40, h - 40, green, 0},
      // The gradient runs from light at the bottom-left to dark at the top-right.
      {"light end, bottom-left", 0, h - 1, opaque(0.42, 0.7, 0.9), 3},
      {"dark end, top-right", w - 1, 0, opaque(0.04, 0.23, 0.42), 3},
      {"half way, centre", w / 2, h / 2, opaque(0.23, 0.465, 0.66), 2},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.what);
    const Argb got = pixelAt(image, p.x, p.y);
    EXPECT_TRUE(near(got, p.want, p.tolerance)) << ::testing::PrintToString(got);
  }
  // Just outside the squares lies gradient, not square.
  EXPECT_FALSE(near(pixelAt(image, 40, 20), red, 30));
  EXPECT_FALSE(near(pixelAt(image, 20, 40), red, 30));
  EXPECT_FALSE(near(pixelAt(image, w - 41, h - 20), green, 30));
  EXPECT_FALSE(near(pixelAt(image, w - 20, h - 41), green, 30));
}

TEST(SimulatedPicture, NothingWhenTheImageCannotBeMade) {
  const struct { int w, h; } sizes[] = {{0, 100}, {100, 0}, {-5, 100}, {100, -5}, {40000, 10}, {10, 40000}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(::testing::Message() << s.w << " x " << s.h);
    EXPECT_FALSE(drawSimulatedPicture(s.w, s.h));
  }
}

}  // namespace
}  // namespace wrenmoor
