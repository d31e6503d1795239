#pragma once

namespace wrenmoor {

// A cubic Bézier timing function from (0, 0) to (1, 1) with two control points.
struct TimingCurve {
  double x1 = 0, y1 = 0, x2 = 1, y2 = 1;

  static constexpr TimingCurve linear() { return {0, 0, 1, 1}; }
  // Progress (0..1) of the animated value at `t`, the fraction (0..1) of the duration.
  double progress(double t) const;
  friend bool operator==(const TimingCurve&, const TimingCurve&) = default;
};

}  // namespace wrenmoor
