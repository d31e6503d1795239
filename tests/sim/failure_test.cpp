/*
 * Drives a playing capture to its end, by failure, by leaving or by a stop the stream reports, and
 * checks the last event and the exit status. The final event and the exit are separate steps: the
 * process stays until the stream confirms its stop or a time limit passes. A failure exits with 3
 * and a leave with 0. Time and queued work move only when a test advances the clock or runs the
 * queue.
 */
#include <gtest/gtest.h>

#include "capture_harness.h"

namespace wrenmoor {
namespace {

TEST(FinishWithStream, ExitsWhenTheStopIsConfirmed) {
  CommandHarness h;
  Stage& stage = playingCapture(h);
  SimStream& stream = *h.sim.capture().latestStream();
  stage.fail("boom");
  EXPECT_EQ(stream.stopCalls(), 1);
  // The stage lets go of its stream at once, so the test keeps its own reference to confirm the
  // stop later.
  EXPECT_FALSE(stage.stream());
  EXPECT_FALSE(h.exitStatus()) << "the stop has not been confirmed yet";
  h.advance(0.2);
  stream.completeStop(CaptureError{-5});
  h.sim.queue().runUntilIdle();
  EXPECT_EQ(h.exitStatus(), 3) << "the stop's error is ignored";
  EXPECT_EQ(h.kinds().back(), "failed");
}

TEST(FinishWithStream, AStopNeverConfirmedStillEndsSixTenthsLater) {
  CommandHarness h;
  Stage& stage = playingCapture(h);
  const double failed = h.now();
  stage.fail("boom");
  h.advance(0.59);
  EXPECT_FALSE(h.exitStatus());
  // One jump far past the limit is enough, since exitAfter gives the simulated time of the exit
  // itself: 0.6 after the failure, not 10.59.
  h.advance(10);
  EXPECT_EQ(h.exitStatus(), 3);
  EXPECT_NEAR(*h.exitAfter(failed), 0.6, 1e-9);
}

// The process lingers while its stream stops; what the parent still writes
// then must not start a second stage, whose own failure would follow "failed"
// or "gone" (found by the command fuzzer).
TEST(AfterTheEnd, AStageCommandStartsNothing) {
  for (const bool leave : {false, true}) {
    SCOPED_TRACE(leave ? "after gone" : "after failed");
    CommandHarness h;
    Stage& stage = playingCapture(h);
    if (leave) {
      h.send(R"({"t":"leave","now":true})");
      h.advance(0.5);
    } else {
      stage.fail("boom");
    }
    ASSERT_TRUE(stage.ended());
    // Starting the capture has already made requests, so the check compares with this count rather
    // than with zero.
    const std::size_t asked = h.sim.capture().contentRequests();
    h.send(R"({"t":"stage","pic":{"x":0,"y":0,"width":320,"height":180}})");
    h.sim.queue().runUntilIdle();
    EXPECT_EQ(h.sim.capture().contentRequests(), asked);
    EXPECT_FALSE(stage.starting());
    h.advance(10);
    EXPECT_EQ(h.kinds().back(), leave ? "gone" : "failed");
    // Exactly one closing event may be sent, whichever way the stage ended.
    EXPECT_EQ(std::ranges::count(h.kinds(), "failed") + std::ranges::count(h.kinds(), "gone"), 1);
    EXPECT_EQ(h.exitStatus(), leave ? 0 : 3);
  }
}

TEST(StopNotice, FailsWithItsCodeUnlessLeaving) {
  CommandHarness h;
  playingCapture(h);
  h.sim.capture().latestStream()->reportStop(CaptureError{-3817});
  // The second report comes after the stage has been told of -3817, so 7 must neither replace that
  // code nor add another "failed".
  h.sim.capture().latestStream()->reportStop(CaptureError{7});
  h.sim.queue().runUntilIdle();
  const auto events = h.events();
  EXPECT_EQ(events.back(), nlohmann::json::parse(R"({"e":"failed","why":"stopped:-3817"})"));
  EXPECT_EQ(std::ranges::count(h.kinds(), "failed"), 1);
}

TEST(StopNotice, IsIgnoredWhileLeaving) {
  CommandHarness h;
  playingCapture(h);
  h.send(R"({"t":"leave"})");
  h.sim.capture().latestStream()->reportStop(CaptureError{-1});
  // The leave has to run its course before the stop is confirmed; the exit status is then 0
  // despite the reported error.
  h.advance(0.7);
  h.sim.capture().latestStream()->completeStop();
  h.sim.queue().runUntilIdle();
  EXPECT_EQ(h.kinds().back(), "gone");
  EXPECT_EQ(h.exitStatus(), 0);
}

}  // namespace
}  // namespace wrenmoor
