// The pure parts of the compositor companions' backend: monitor ids and
// units, and the pixels that go through memory files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/companion/monitors.h"
#include "platform/companion/pixels.h"

namespace wrenmoor::companion {
namespace {

// Leaves area, scale and logical at their defaults; tests that depend on them set them afterwards.
Monitor monitor(const char* connector, const char* vendor, const char* product, const char* serial) {
  Monitor m;
  m.connector = connector;
  m.vendor = vendor;
  m.product = product;
  m.serial = serial;
  return m;
}

TEST(CompanionMonitors, IdsFollowTheScreenOnItsConnectorAndKeepTheFieldsApart) {
  // Two separately built monitors with equal fields must give equal ids, so the id can rest only
  // on the fields' contents. A change of connector alone, or of serial alone, gives another id.
  const DisplayId id = displayIdOf(monitor("DP-1", "GSM", "LG 27", "0x0001"));
  EXPECT_EQ(id, displayIdOf(monitor("DP-1", "GSM", "LG 27", "0x0001")));
  EXPECT_NE(raw(id), 0u);
  EXPECT_NE(id, displayIdOf(monitor("DP-2", "GSM", "LG 27", "0x0001")));
  EXPECT_NE(id, displayIdOf(monitor("DP-1", "GSM", "LG 27", "0x0002")));
  // The same letters split otherwise between fields are another screen.
  EXPECT_NE(displayIdOf(monitor("ab", "c", "", "")), displayIdOf(monitor("a", "bc", "", "")));
}

TEST(CompanionMonitors, ScreensAreInPointsWhateverTheLayoutsUnits) {
  struct Case {
    const char* name;
    Rect area;
    double scale;
    bool logical;
    Rect points;
  };
  // A layout in pixels has origin and size divided by the scale: 2560 / 2 = 1280 and 1600 / 2 =
  // 800. A layout already in points passes through unchanged, so the first two cases describe the
  // same screen.
  const std::array cases{
      Case{"pixels, scale 2", {2560, 0, 2560, 1600}, 2, false, {1280, 0, 1280, 800}},
      Case{"points, scale 2", {1280, 0, 1280, 800}, 2, true, {1280, 0, 1280, 800}},
      Case{"pixels, scale 1", {0, 0, 1920, 1080}, 1, false, {0, 0, 1920, 1080}},
      // A scale below one is taken as one pixel a point, never as more points than pixels.
      Case{"pixels, scale 0.5", {0, 0, 1920, 1080}, 0.5, false, {0, 0, 1920, 1080}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Monitor m = monitor("DP-1", "", "", "");
    m.area = c.area;
    m.scale = c.scale;
    m.logical = c.logical;
    const ScreenInfo screen = screenOf(m);
    EXPECT_EQ(screen.frame, c.points);
    // The scale is reported as the monitor gave it, 0.5 included, even where the points were
    // worked out as if it were 1.
    EXPECT_EQ(screen.backingScale, c.scale);
    // A point of the monitor and back again through the layout's units.
    const StageUnits units = unitsOf(m);
    const Rect local{10, 20, 30, 40};
    // Exact equality is fair here because the scales are powers of two, which multiply and divide
    // without rounding.
    EXPECT_EQ(units.toPoints(units.toStage(local)), local);
    // The monitor's own corner lands on the area's origin in the layout's units: 2560, 0 in the
    // first case, not 1280, 0.
    EXPECT_EQ(units.toStage(Point{0, 0}), (Point{c.area.x, c.area.y}));
  }
}

TEST(CompanionMonitors, ADisplayIsFoundByItsId) {
  const std::vector monitors{monitor("DP-1", "", "", ""), monitor("HDMI-1", "", "", "")};
  // The result points into the vector passed in, so it is good only as long as that vector is
  // alive and unchanged.
  EXPECT_EQ(monitorOf(monitors, displayIdOf(monitors[1])), &monitors[1]);
  EXPECT_EQ(monitorOf(monitors, DisplayId{12345}), nullptr);
}

// A memory file holding `bytes` (straight RGBA rows), as a companion writes them.
UniqueFd written(const std::vector<std::uint8_t>& bytes) {
  UniqueFd memory = memoryFile("test-pixels", bytes.size());
  EXPECT_TRUE(memory);
  // Writes at offset 0 without moving the file position; a short write fails the test.
  EXPECT_EQ(::pwrite(memory.get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  return memory;
}

// Reads the pixel as one native 32-bit word, so it compares with 0xAARRGGBB literals on either
// byte order. The flush brings pending drawing into memory first. Coordinates are not checked.
std::uint32_t pixelAt(cairo_surface_t* image, int x, int y) {
  cairo_surface_flush(image);
  const auto* row =
      cairo_image_surface_get_data(image) + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(image);
  return reinterpret_cast<const std::uint32_t*>(row)[x];
}

TEST(CompanionPixels, StraightRowsBecomePremultipliedAndShortOrOddFilesNothing) {
  // Two pixels a row, a stride of 12 bytes: opaque red, half-transparent white;
  // then clear, and opaque blue.
  const std::vector<std::uint8_t> bytes{255, 0, 0, 255, 255, 255, 255, 128, 9, 9, 9, 9,
                                        0,   0, 0, 0,   0,   0,   255, 255, 9, 9, 9, 9};
  // The file is 24 bytes long. The filler 9s end each row, so a reader that ignored the stride
  // would take them for the start of the second row.
  const UniqueFd memory = written(bytes);
  const CairoSurface image = imageFrom(memory.get(), Written{2, 2, 12, {}});
  ASSERT_TRUE(image);
  EXPECT_EQ(pixelAt(image.get(), 0, 0), 0xffff0000u);
  // White at alpha 128 has its colours scaled to 255 * 128 / 255 = 128, hence 0x80 in all four
  // channels.
  EXPECT_EQ(pixelAt(image.get(), 1, 0), 0x80808080u);
  EXPECT_EQ(pixelAt(image.get(), 0, 1), 0x00000000u);
  EXPECT_EQ(pixelAt(image.get(), 1, 1), 0xff0000ffu);

  EXPECT_FALSE(imageFrom(memory.get(), Written{2, 3, 12, {}})) << "more rows than the file holds";
  EXPECT_FALSE(imageFrom(memory.get(), Written{3, 2, 8, {}})) << "a stride shorter than a row";
  EXPECT_FALSE(imageFrom(memory.get(), Written{0, 2, 12, {}}));
  // The stride fits the row, 4 * 100000 bytes, but the file holds only 24.
  EXPECT_FALSE(imageFrom(memory.get(), Written{100000, 1, 400000, {}}));
}

TEST(CompanionPixels, AnAnswerInTheMonitorsShapeIsStretchedToTheSizeAsked) {
  const std::vector<std::uint8_t> green{0, 255, 0, 255, 0, 255, 0, 255};
  const UniqueFd memory = written(green);
  CairoSurface image = imageFrom(memory.get(), Written{2, 1, 8, {}});
  // Kept because image is moved from on the next line; the same pointer coming back shows that no
  // copy was made.
  cairo_surface_t* before = image.get();
  const CairoSurface same = stretchedTo(std::move(image), {2, 1});
  EXPECT_EQ(same.get(), before) << "an answer of the size asked is taken as it is";

  const CairoSurface stretched = stretchedTo(imageFrom(memory.get(), Written{2, 1, 8, {}}), {6, 4});
  ASSERT_TRUE(stretched);
  EXPECT_EQ(cairo_image_surface_get_width(stretched.get()), 6);
  EXPECT_EQ(cairo_image_surface_get_height(stretched.get()), 4);
  // The corners matter most: a stretch that blends the edge with the emptiness outside would leave
  // them less than opaque.
  for (const auto& [x, y] : std::array<std::array<int, 2>, 3>{{{0, 0}, {5, 3}, {3, 2}}})
    EXPECT_EQ(pixelAt(stretched.get(), x, y), 0xff00ff00u) << x << "," << y;
  EXPECT_FALSE(stretchedTo(nullptr, {6, 4}));
}

}  // namespace
}  // namespace wrenmoor::companion
