#include "layers/timing_curve.h"

#include <algorithm>
#include <cmath>

namespace wrenmoor {
namespace {

// One coordinate of the curve with end points 0 and 1 and control values p1, p2.
double bezier(double s, double p1, double p2) {
  const double u = 1 - s;
  return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
}

double slope(double s, double p1, double p2) {
  const double u = 1 - s;
  return 3 * u * u * p1 + 6 * u * s * (p2 - p1) + 3 * s * s * (1 - p2);
}

}  // namespace

double TimingCurve::progress(double t) const {
  if (!(t > 0)) return 0;
  if (t >= 1) return 1;
  // Solve x(s) = t for the curve parameter s: Newton steps from t, then
  // bisection where the slope is too flat for Newton to be trusted.
  double s = t;
  for (int i = 0; i < 8; ++i) {
    const double error = bezier(s, x1, x2) - t;
    if (std::fabs(error) < 1e-12) return bezier(s, y1, y2);
    const double d = slope(s, x1, x2);
    if (std::fabs(d) < 1e-9) break;
    s -= error / d;
  }
  double lo = 0, hi = 1;
  s = t;
  for (int i = 0; i < 60; ++i) {
    const double x = bezier(s, x1, x2);
    if (std::fabs(x - t) < 1e-12) break;
    (x < t ? lo : hi) = s;
    s = (lo + hi) / 2;
  }
  return bezier(s, y1, y2);
}

}  // namespace wrenmoor
