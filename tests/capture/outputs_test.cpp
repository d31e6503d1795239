// The capture of an output right of another, on Xorg with the dummy driver:
// frames show that output alone and follow it where it moves; another
// output's change stops nothing; the output switched off stops the stream
// once, as gone.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "capture_harness.h"
#include "support/dummy_xorg.h"

namespace wrenmoor::capture_test {
namespace {

// DUMMY0 640x480 at the origin, red; DUMMY1, captured, 320x240 right of it,
// green with a blue mark.
constexpr std::int16_t LEFT = 640;
constexpr Probe GREEN_CORNER{5, 5, GREEN};
constexpr Probe MARK{40, 40, BLUE};
constexpr Probe GREEN_FAR{300, 220, GREEN};

class CaptureOutputs : public testing::Test {
 protected:
  void SetUp() override {
    try {
      server_ = std::make_shared<e2e::DummyXorg>();
    } catch (const e2e::XorgUnavailable& error) {
      GTEST_SKIP() << error.what();
    }
    server_->setMode("DUMMY1", 320, 240, {"--right-of", "DUMMY0"});
    h_.emplace(server_, "DUMMY1");
    TestDisplay& x = h_->display();
    ASSERT_EQ(x.output().pixels.x, LEFT);
    x.make({.x = 0, .y = 0, .width = 640, .height = 480, .rgb = RED});
    x.make({.x = LEFT, .y = 0, .width = 320, .height = 240, .rgb = GREEN});
    mark_ = x.make({.x = LEFT + 20, .y = 20, .width = 40, .height = 40, .rgb = BLUE});
    ASSERT_NO_FATAL_FAILURE(h_->startSettled());
  }

  // What the first frame after the `before`th does not show of `probes`.
  std::string mismatchesAfter(std::uint64_t before, const std::vector<Probe>& probes) {
    const SurfaceRef frame = h_->nextFrame(before);
    if (!frame) return "no frame";
    return mismatches(read(frame), probes);
  }

  std::shared_ptr<e2e::DummyXorg> server_;
  std::optional<Harness> h_;
  xcb_window_t mark_ = XCB_NONE;
};

TEST_F(CaptureOutputs, FramesShowTheOutputAloneAndFollowItWhereItMoves) {
  TestDisplay& x = h_->display();
  std::uint64_t before = h_->collector().delivered();
  x.setColour(mark_, RED);
  EXPECT_EQ(mismatchesAfter(before, {GREEN_CORNER, {MARK.x, MARK.y, RED}, GREEN_FAR}), "");

  // Below the first output, where a window of its own waits and nothing else lies.
  x.make({.x = 100, .y = 480 + 100, .width = 50, .height = 50, .rgb = BLUE});
  // A window mapped restacks the screen, which makes a frame of the output as
  // it still is; a frame read back shows the scene at the reading, so that one
  // must be over before the move is the change under test.
  ASSERT_NO_FATAL_FAILURE(h_->settle());
  before = h_->collector().delivered();
  server_->xrandr({"--output", "DUMMY1", "--pos", "0x480"});
  EXPECT_EQ(mismatchesAfter(before, {{5, 5, NOTHING}, {120, 120, BLUE}, {300, 220, NOTHING}}), "");
  EXPECT_TRUE(h_->collector().stops().empty());
}

TEST_F(CaptureOutputs, AnotherOutputsChangeStopsNothing) {
  server_->setMode("DUMMY0", 640, 400);
  server_->setMode("DUMMY2", 200, 100, {"--right-of", "DUMMY1"});
  const std::uint64_t before = h_->collector().delivered();
  h_->display().setColour(mark_, RED);
  EXPECT_EQ(mismatchesAfter(before, {GREEN_CORNER, {MARK.x, MARK.y, RED}, GREEN_FAR}), "");
  EXPECT_TRUE(h_->collector().stops().empty());
}

TEST_F(CaptureOutputs, OutputSwitchedOffStopsTheStreamOnceAsGone) {
  server_->xrandr({"--output", "DUMMY1", "--off"});
  ASSERT_TRUE(h_->collector().awaitStop(within(DEFAULT_WAIT))) << "no stop after the output went";
  // A request that runs after the stop: no second report is on its way.
  ASSERT_TRUE(h_->content().first);
  EXPECT_EQ(h_->collector().stops(), std::vector<std::int64_t>{x11::errorOf(x11::CaptureFailure::OutputGone).code});
}

}  // namespace
}  // namespace wrenmoor::capture_test
