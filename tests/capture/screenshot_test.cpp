/*
 * Asks the capture for single images, with no stream started, and checks their size, their scaling
 * and whether the cursor is drawn in. Each test places windows on the server, calls the fixture's
 * blocking helper for one image and compares pixels with positions worked out from the window
 * geometry.
 */
#include "capture_harness.h"

namespace wrenmoor::capture_test {
namespace {

constexpr Rgb GREY = 0x808080;

class CaptureScreenshot : public CaptureTest {
 protected:
  SurfaceRef take(bool cursor, PixelSize size = {}) {
    StreamConfiguration configuration = h.configuration(size);
    configuration.showsCursor = cursor;
    std::promise<std::pair<SurfaceRef, std::optional<CaptureError>>> answer;
    auto result = answer.get_future();
    // The answer comes through a callback, so a promise hands it to the waiting test. The callback
    // refers to locals of this method, which the wait below keeps alive until the answer is in.
    h.capture().screenshot(h.filter(), configuration, [&](SurfaceRef image, std::optional<CaptureError> error) {
      answer.set_value({std::move(image), error});
    });
    auto [image, error] = await(result, "screenshot");
    EXPECT_FALSE(error.has_value()) << error->code;
    return image;
  }
};

TEST_F(CaptureScreenshot, IsTheOutputAtItsPixelSizeWithTheWindowsOnIt) {
  x.make({.x = 300, .y = 200, .width = 100, .height = 100, .rgb = RED});
  const SurfaceRef shot = take(false, {0, 0});
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width(), x.outputSize().width);
  EXPECT_EQ(shot->height(), x.outputSize().height);
  EXPECT_EQ(mismatches(read(shot), {{350, 250, RED}, {305, 205, RED}, {395, 295, RED}}), "");
}

TEST_F(CaptureScreenshot, ScalesToTheAskedSize) {
  x.make({.x = 300, .y = 200, .width = 100, .height = 100, .rgb = RED});
  const SurfaceRef shot = take(false, {640, 400});
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width(), 640);
  EXPECT_EQ(shot->height(), 400);
  // The window's centre (350, 250) is looked for at half of each coordinate, so the probe counts
  // on an output of 1280 by 800.
  EXPECT_EQ(mismatches(read(shot), {{175, 125, RED}}), "");
}

// The count of pixels within `reach` of (cx, cy) that are not `plain`.
int marked(const Image& image, int cx, int cy, int reach, Rgb plain) {
  int count = 0;
  for (int y = cy - reach; y <= cy + reach; ++y)
    for (int x = cx - reach; x <= cx + reach; ++x)
      if (image.at(x, y) != plain) ++count;
  return count;
}

// The server draws no cursor into what is read back: only the capture's own drawing puts one there.
TEST_F(CaptureScreenshot, DrawsTheCursorOnlyWhenAsked) {
  const xcb_window_t plain = x.make({.x = 200, .y = 200, .width = 400, .height = 400, .rgb = GREY});
  xcb_warp_pointer(x.get(), XCB_NONE, plain, 0, 0, 0, 0, 200, 200);
  x.sync();
  const SurfaceRef with = take(true);
  const SurfaceRef without = take(false);
  ASSERT_TRUE(with && without);
  // The pointer is at 200 + 200 = 400 on both axes. The square spans 376 to 424, well inside the
  // window's 200 to 599, so a pixel that is not grey can only come from the cursor.
  const int drawn = marked(read(with), 400, 400, 24, GREY);
  RecordProperty("cursor_pixels", drawn);
  EXPECT_GT(drawn, 10) << "no cursor near the pointer";
  EXPECT_EQ(marked(read(without), 400, 400, 24, GREY), 0) << "a cursor though none was asked for";
  // Away from the pointer the cursor leaves the window as it is.
  EXPECT_EQ(marked(read(with), 250, 250, 24, GREY), 0);
}

}  // namespace
}  // namespace wrenmoor::capture_test
