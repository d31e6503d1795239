/*
 * Checks the stage's animations against curves worked out here a second way. The clock stands
 * still while a layer is asked what it shows at a chosen later instant, so one command can be
 * sampled at many points. Advancing the clock only moves on to the next phase: placement, return,
 * fade.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "command_harness.h"
#include "stage/tunables.h"

namespace wrenmoor {
namespace {

// The ease-out's progress at time fraction t, found by sampling the Bézier
// densely: independent of the solver the layers use.
double sampledEaseOut(double t) {
  // One axis of a cubic Bézier from 0 to 1 with inner control values p1 and p2. The x axis uses
  // 0.22 and 0.36, the y axis 1 twice: at s = 0.5, x is 0.3425 and y 0.875.
  const auto coordinate = [](double s, double p1, double p2) {
    const double u = 1 - s;
    return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
  };
  double best = 0, bestError = 1;
  for (int i = 0; i <= 2'000'000; ++i) {
    const double s = i / 2'000'000.0;
    const double error = std::fabs(coordinate(s, 0.22, 0.36) - t);
    if (error < bestError) bestError = error, best = s;
  }
  return coordinate(best, 1.0, 1.0);
}

Rect between(Rect a, Rect b, double p) {
  return {a.x + (b.x - a.x) * p, a.y + (b.y - a.y) * p, a.width + (b.width - a.width) * p,
          a.height + (b.height - a.height) * p};
}

void expectNear(Rect actual, Rect expected, double tolerance) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.width, expected.width, tolerance);
  EXPECT_NEAR(actual.height, expected.height, tolerance);
}

TEST(AnimationValues, TheMoveTheFadesAndTheReturnFollowTheirCurves) {
  CommandHarness h({{StageHarness::DISPLAY, {0, 0, 1600, 900}, 1}});
  Stage& stage = h.playing(R"({"x":100,"y":100,"width":640,"height":360})");
  const TimePoint moved = h.sim.queue().now();
  const Rect whole{0, 0, 1600, 900};
  // The command's y counts from the top, the frame's from the bottom: 900 - 100 - 360 = 440.
  const Rect placed{100, 440, 640, 360};
  const auto at = [&](TimePoint base, double seconds) { return base + Seconds{seconds}; };

  for (const double fraction : {0.1, 0.25, 0.5, 0.8}) {
    SCOPED_TRACE(fraction);
    const TimePoint t = at(moved, MOVE_S.count() * fraction);
    expectNear(stage.picture().presentedFrame(t), between(whole, placed, sampledEaseOut(fraction)), 1e-3);
    // The night's fade is linear and ends before the move does, so later fractions have no partial
    // opacity to compare.
    if (fraction * MOVE_S < FADE_S) {
      EXPECT_NEAR(stage.night().presentedOpacity(t), MOVE_S.count() * fraction / FADE_S.count(), 1e-6);
    }
  }
  EXPECT_EQ(stage.picture().presentedFrame(at(moved, 0.56)), placed);
  EXPECT_EQ(stage.night().presentedOpacity(at(moved, 0.24)), 1.0F);
  EXPECT_TRUE(stage.picture().animating(at(moved, 0.5)));
  EXPECT_FALSE(stage.picture().animating(at(moved, 0.56)));

  h.advance(2);
  const TimePoint left = h.sim.queue().now();
  h.send(R"({"t":"leave"})");
  expectNear(stage.picture().presentedFrame(at(left, 0.21)), between(placed, whole, sampledEaseOut(0.5)), 1e-3);
  EXPECT_EQ(stage.picture().presentedFrame(at(left, 0.42)), whole);

  // The fade is timed from 0.44 s after the leave, just past the 0.42 s return. Both layers fall
  // linearly, the picture from NIGHT_ALPHA.
  h.advance(0.44);
  const TimePoint fading = h.sim.queue().now();
  EXPECT_NEAR(stage.night().presentedOpacity(at(fading, 0.12)), 0.5, 1e-6);
  EXPECT_NEAR(stage.picture().presentedOpacity(at(fading, 0.12)), NIGHT_ALPHA / 2, 1e-6);
  EXPECT_EQ(stage.picture().presentedOpacity(at(fading, 0.24)), 0.0F);
}

TEST(AnimationValues, AChangeMidwayStartsFromWhatIsShown) {
  CommandHarness h({{StageHarness::DISPLAY, {0, 0, 1600, 900}, 1}});
  Stage& stage = h.playing(R"({"x":100,"y":100,"width":640,"height":360})");
  h.advance(0.1);
  const Rect shown = stage.picture().presentedFrame(h.sim.queue().now());
  h.send(R"({"t":"stage","pic":{"x":0,"y":0,"width":800,"height":450}})");
  // Asked at the instant of the command, so a move restarting from the old target would show as a
  // jump.
  expectNear(stage.picture().presentedFrame(h.sim.queue().now()), shown, 1e-9);
}

}  // namespace
}  // namespace wrenmoor
