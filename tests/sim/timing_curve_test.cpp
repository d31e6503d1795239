#include "layers/timing_curve.h"

#include <gtest/gtest.h>

namespace wrenmoor {
namespace {

TEST(TimingCurve, EndsAndLinearIdentity) {
  const TimingCurve ease{0.22, 1.0, 0.36, 1.0};
  EXPECT_EQ(ease.progress(0), 0);
  EXPECT_EQ(ease.progress(1), 1);
  for (double t : {0.1, 0.25, 0.5, 0.9}) EXPECT_NEAR(TimingCurve::linear().progress(t), t, 1e-9);
  // An ease-out is ahead of linear everywhere inside and never goes back.
  double previous = 0;
  for (int i = 1; i < 100; ++i) {
    const double p = ease.progress(i / 100.0);
    EXPECT_GT(p, i / 100.0);
    EXPECT_GE(p, previous);
    previous = p;
  }
}

}  // namespace
}  // namespace wrenmoor
