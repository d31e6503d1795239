/*
 * Runs capture streams and checks when frames come, what they show and how a stream ends. The
 * usual path is to start and settle the stream, read the collector's count of delivered frames,
 * change something, take a frame past that count and compare it at probe points. The count has to
 * be read before the change: read later, it could already include the frame the change caused, and
 * the wait would be for one that never comes.
 */
#include <atomic>
#include <deque>
#include <set>

#include "capture_harness.h"

namespace wrenmoor::capture_test {
namespace {

// The generous bound for "a frame about one frame interval after a change".
constexpr auto PROMPT = 500ms;

// A red window under a green one that overlaps its lower right quarter.
class CaptureStream : public CaptureTest {
 protected:
  void SetUp() override {
    red = x.make({.x = 100, .y = 100, .width = 200, .height = 200, .rgb = RED});
    // Made second, so it lies on top. Red covers 100 to 299 on both axes and green 200 to 399:
    // (150, 150) is red alone, (250, 250) is the overlap and shows green, and (350, 350) is green
    // alone. Most probes below rest on these three points.
    green = x.make({.x = 200, .y = 200, .width = 200, .height = 200, .rgb = GREEN});
  }
  xcb_window_t red = 0;
  xcb_window_t green = 0;
};

TEST_F(CaptureStream, NoFrameWhileNothingChangesAndOneSoonAfterAChange) {
  ASSERT_NO_FATAL_FAILURE(h.startSettled());
  const std::uint64_t settled = h.collector().delivered();
  EXPECT_FALSE(h.collector().takeAfter(settled, within(1s))) << "a frame came though nothing changed";

  // Read before the window is made, so the recorded time also covers the test's own requests and
  // its wake-up when the frame arrives.
  const auto changed = Clock::now();
  x.make({.x = 600, .y = 100, .width = 100, .height = 100, .rgb = BLUE});
  SurfaceRef frame = h.nextFrame(settled, PROMPT);
  ASSERT_TRUE(frame) << "no frame within " << PROMPT.count() << " ms of mapping a window";
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - changed);
  RecordProperty("map_to_frame_ms", static_cast<int>(latency.count()));
  EXPECT_EQ(mismatches(read(frame), {{650, 150, BLUE}, {150, 150, RED}}), "");
  frame.reset();

  ASSERT_NO_FATAL_FAILURE(h.settle());
  // The new window's damage watch starts out damaged all over: that must not
  // make a second frame of the same pixels.
  EXPECT_EQ(h.collector().delivered(), settled + 1) << "mapping one window made more than one frame";
  const std::uint64_t before = h.collector().delivered();
  x.setColour(red, BLUE);
  frame = h.nextFrame(before, PROMPT);
  ASSERT_TRUE(frame) << "no frame within " << PROMPT.count() << " ms of a new background";
  // Only the part of the lower window that is not covered may turn blue; the overlap has to stay
  // green.
  EXPECT_EQ(mismatches(read(frame), {{150, 150, BLUE}, {250, 250, GREEN}}), "");
}

// One row of the table below: a change to the two windows and what the next frame has to show. The
// function only issues requests; the test syncs after it.
struct Change {
  const char* name;
  std::function<void(xcb_connection_t*, xcb_window_t red, xcb_window_t green)> apply;
  std::vector<Probe> probes;
};

// Named in test listings, not dumped as bytes.
void PrintTo(const Change& c, std::ostream* out) { *out << c.name; }

// Takes its parameter from gtest and does not derive from the other fixture, so the test body
// makes its own harness and the same pair of windows.
class Changes : public testing::TestWithParam<Change> {};

TEST_P(Changes, NextFrameShowsTheNewState) {
  Harness h;
  TestDisplay& x = h.display();
  const xcb_window_t red = x.make({.x = 100, .y = 100, .width = 200, .height = 200, .rgb = RED});
  const xcb_window_t green = x.make({.x = 200, .y = 200, .width = 200, .height = 200, .rgb = GREEN});
  ASSERT_NO_FATAL_FAILURE(h.startSettled());
  const std::uint64_t before = h.collector().delivered();
  GetParam().apply(x.get(), red, green);
  x.sync();
  const SurfaceRef frame = h.nextFrame(before);
  ASSERT_TRUE(frame);
  EXPECT_EQ(mismatches(read(frame), GetParam().probes), "");
}

INSTANTIATE_TEST_SUITE_P(
    Capture, Changes,
    testing::Values(Change{"Resize",
                           [](xcb_connection_t* c, xcb_window_t red, xcb_window_t) {
                             // Red grows to cover 100 to 499: (490, 150) is now inside and (510,
                             // 150) still outside. (450, 450) lies past green's edge at 399, while
                             // the overlap stays green because a resize does not restack.
                             const std::uint32_t size[] = {400, 400};
                             xcb_configure_window(c, red, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
                           },
                           {{150, 150, RED}, {250, 250, GREEN}, {450, 450, RED}, {490, 150, RED}, {510, 150, NOTHING}}},
                    Change{"Shrink",
                           [](xcb_connection_t* c, xcb_window_t red, xcb_window_t) {
                             // Red shrinks to 100 to 149, so (175, 175), red until now, must be
                             // cleared and not keep its old pixels.
                             const std::uint32_t size[] = {50, 50};
                             xcb_configure_window(c, red, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
                           },
                           {{125, 125, RED}, {175, 175, NOTHING}, {250, 250, GREEN}}},
                    Change{"Move",
                           [](xcb_connection_t* c, xcb_window_t, xcb_window_t green) {
                             // Positions are signed, but xcb takes the values as unsigned 32-bit
                             // words, hence the cast. They must follow the order of the mask bits,
                             // x before y. The move uncovers red at (250, 250) and leaves nothing
                             // at (350, 350).
                             const std::int32_t at[] = {700, 300};
                             xcb_configure_window(c, green, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                                                  reinterpret_cast<const std::uint32_t*>(at));
                           },
                           {{250, 250, RED}, {350, 350, NOTHING}, {750, 350, GREEN}}},
                    Change{"Raise",
                           [](xcb_connection_t* c, xcb_window_t red, xcb_window_t) {
                             // The overlap turns from green to red with no window drawing
                             // anything; (350, 350) is beyond red's edge and stays green.
                             const std::uint32_t above = XCB_STACK_MODE_ABOVE;
                             xcb_configure_window(c, red, XCB_CONFIG_WINDOW_STACK_MODE, &above);
                           },
                           {{250, 250, RED}, {350, 350, GREEN}}},
                    Change{"Unmap",
                           [](xcb_connection_t* c, xcb_window_t, xcb_window_t green) { xcb_unmap_window(c, green); },
                           {{250, 250, RED}, {350, 350, NOTHING}}},
                    Change{"Destroy",
                           [](xcb_connection_t* c, xcb_window_t, xcb_window_t green) { xcb_destroy_window(c, green); },
                           {{250, 250, RED}, {350, 350, NOTHING}}},
                    Change{"UnmapThenMapAgain",
                           [](xcb_connection_t* c, xcb_window_t, xcb_window_t green) {
                             xcb_unmap_window(c, green);
                             // A new background pixel does not repaint by itself; the server
                             // paints with it when the window is mapped again. Mapping also gives
                             // a redirected window a new pixmap, so a capture still reading the
                             // old one would show green here.
                             const std::uint32_t blue = BLUE;
                             xcb_change_window_attributes(c, green, XCB_CW_BACK_PIXEL, &blue);
                             xcb_map_window(c, green);
                           },
                           {{150, 150, RED}, {250, 250, BLUE}, {350, 350, BLUE}}}),
    [](const auto& test) { return std::string(test.param.name); });

// Applications draw in windows of their own inside their top-level window.
TEST_F(CaptureStream, ChangesInsideAWindowShow) {
  // Positions are relative to the parent at (100, 100), so this window covers 110 to 149 on the
  // screen and (130, 130) is its middle.
  const xcb_window_t inner = x.make({.x = 10, .y = 10, .width = 40, .height = 40, .rgb = BLUE, .parent = red});
  ASSERT_NO_FATAL_FAILURE(h.startSettled());
  std::uint64_t before = h.collector().delivered();
  x.setColour(inner, GREEN);
  SurfaceRef frame = h.nextFrame(before);
  ASSERT_TRUE(frame);
  EXPECT_EQ(mismatches(read(frame), {{130, 130, GREEN}, {170, 170, RED}}), "");
  frame.reset();

  ASSERT_NO_FATAL_FAILURE(h.settle());
  before = h.collector().delivered();
  // Here a child is added to a window already being captured. It covers 160 to 199 across, so
  // (180, 130) hits it, and the first child must still show its changed colour.
  x.make({.x = 60, .y = 10, .width = 40, .height = 40, .rgb = BLUE, .parent = red});
  frame = h.nextFrame(before);
  ASSERT_TRUE(frame);
  EXPECT_EQ(mismatches(read(frame), {{180, 130, BLUE}, {130, 130, GREEN}}), "");
}

// Each frame read back shows every change made before it, however many
// frames came between.
TEST_F(CaptureStream, EveryFrameShowsEveryChangeBeforeIt) {
  ASSERT_NO_FATAL_FAILURE(h.startSettled());
  std::vector<Probe> shown = {{150, 150, RED}, {250, 250, GREEN}};
  for (int i = 0; i < 8; ++i) {
    // Windows are 60 wide and 80 apart, so they never overlap: the first covers 500 to 559 and the
    // last, at 500 + 80 * 7, covers 1060 to 1119. Every probe in the growing list therefore stays
    // valid, and a window lost from a later frame is noticed.
    const auto at = static_cast<std::int16_t>(500 + 80 * i);
    const Rgb rgb = i % 2 == 0 ? BLUE : GREEN;
    // Quiet first, so that the frame taken is one composed after the change,
    // not one that was on its way when the count was read.
    ASSERT_NO_FATAL_FAILURE(h.settle());
    const std::uint64_t before = h.collector().delivered();
    x.make({.x = at, .y = 500, .width = 60, .height = 60, .rgb = rgb});
    shown.push_back({at + 30, 530, rgb});
    const SurfaceRef frame = h.nextFrame(before);
    ASSERT_TRUE(frame);
    EXPECT_EQ(mismatches(read(frame), shown), "") << "after window " << i;
  }
}

TEST_F(CaptureStream, UpdatedFilterHidesAWindowFromTheNextFrame) {
  ASSERT_NO_FATAL_FAILURE(h.startSettled());
  const std::uint64_t before = h.collector().delivered();
  // No window changes here, so the new filter alone has to bring a frame. Red shows in the former
  // overlap, as if green were not there.
  const auto error = h.call(
      [&](Completion done) { h.stream().updateFilter(h.filter({WindowId{green}}), std::move(done)); }, "updateFilter");
  EXPECT_FALSE(error.has_value());
  const SurfaceRef frame = h.nextFrame(before);
  ASSERT_TRUE(frame);
  EXPECT_EQ(mismatches(read(frame), {{250, 250, RED}, {350, 350, NOTHING}}), "");

  // Changes of a window left out make no frame.
  ASSERT_NO_FATAL_FAILURE(h.settle());
  const std::uint64_t settled = h.collector().delivered();
  x.setColour(green, BLUE);
  EXPECT_FALSE(h.collector().takeAfter(settled, within(1s))) << "a frame came for a window left out";
}

TEST_F(CaptureStream, UpdatedConfigurationChangesTheFrameSize) {
  ASSERT_NO_FATAL_FAILURE(h.startSettled());
  const std::uint64_t before = h.collector().delivered();
  const auto error = h.call(
      [&](Completion done) {
        h.stream().updateConfiguration(h.configuration(PixelSize{640, 400}), std::move(done));
      },
      "updateConfiguration");
  EXPECT_FALSE(error.has_value());
  const SurfaceRef frame = h.nextFrame(before);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width(), 640);
  EXPECT_EQ(frame->height(), 400);
  // At half size the frame's (75, 75) is the screen's (150, 150), in red; (150, 150) is (300,
  // 300), just past red's edge and in green; (25, 25) is (50, 50), outside both.
  EXPECT_EQ(mismatches(read(frame), {{75, 75, RED}, {150, 150, GREEN}, {25, 25, NOTHING}}), "");
}

TEST_F(CaptureStream, StopCompletesOnceAndEndsTheFrames) {
  ASSERT_NO_FATAL_FAILURE(h.startSettled());
  std::atomic<int> completions = 0;
  std::promise<std::optional<CaptureError>> stopped;
  auto result = stopped.get_future();
  h.stream().stop([&](std::optional<CaptureError> error) {
    // Setting a promise twice throws, so only the first call sets it; a second completion shows up
    // in the counter checked at the end.
    if (++completions == 1) stopped.set_value(error);
  });
  EXPECT_FALSE(await(result, "stop").has_value());
  // Read once the stop has completed, so that frames delivered while it was under way do not count
  // against it.
  const std::uint64_t after = h.collector().delivered();
  x.setColour(red, BLUE);
  // A request that runs after the stop's has run: the display thread is past it.
  ASSERT_TRUE(h.content().first);
  EXPECT_FALSE(h.collector().takeAfter(after, within(500ms))) << "a frame came after the stop";
  EXPECT_EQ(completions.load(), 1);
  EXPECT_TRUE(h.collector().stops().empty()) << "a stop asked for is not reported as the stream's end";
}

TEST_F(CaptureStream, LostServerStopsTheStreamOnceWithConnectionLost) {
  ASSERT_NO_FATAL_FAILURE(h.startSettled());
  h.killServer();
  ASSERT_TRUE(h.collector().awaitStop(within(DEFAULT_WAIT))) << "no stop after the server went";
  // Every request after it fails, and none brings a second report.
  const auto [content, error] = h.content();
  EXPECT_FALSE(content.has_value());
  // Comparing the whole list checks number and reason together: a second report fails the test
  // even if it carries the same code.
  EXPECT_EQ(h.collector().stops(), std::vector<std::int64_t>{x11::errorOf(x11::CaptureFailure::ConnectionLost).code});
}

}  // namespace
}  // namespace wrenmoor::capture_test
