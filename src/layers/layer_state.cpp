/*
 * Blends the two ends of each recorded animation by its curve's progress, or gives the model value
 * when none was recorded. Ended animations still go through the curve, since nothing here drops
 * them.
 */
#include "layers/layer_state.h"

#include <algorithm>

namespace wrenmoor {
namespace {

double lerp(double a, double b, double p) { return a + (b - a) * p; }

template <typename T>
double fraction(const Animation<T>& a, TimePoint now) {
  // A zero duration would divide by zero below; such an animation shows its `to` value at any
  // time, even before `begin`.
  if (a.duration <= Seconds{0}) return 1;
  // Half a second into a two-second animation the curve gets 0.25.
  return a.curve.progress((now - a.begin) / a.duration);
}

}  // namespace

Point LayerState::presentedPosition(TimePoint now) const {
  if (!positionAnimation) return position;
  const auto& a = *positionAnimation;
  const double p = fraction(a, now);
  return {lerp(a.from.x, a.to.x, p), lerp(a.from.y, a.to.y, p)};
}

Rect LayerState::presentedBounds(TimePoint now) const {
  if (!boundsAnimation) return bounds;
  const auto& a = *boundsAnimation;
  const double p = fraction(a, now);
  return {lerp(a.from.x, a.to.x, p), lerp(a.from.y, a.to.y, p), lerp(a.from.width, a.to.width, p),
          lerp(a.from.height, a.to.height, p)};
}

float LayerState::presentedOpacity(TimePoint now) const {
  if (!opacityAnimation) return opacity;
  const auto& a = *opacityAnimation;
  return static_cast<float>(lerp(a.from, a.to, fraction(a, now)));
}

std::optional<TimePoint> LayerState::animationsEnd() const {
  std::optional<TimePoint> last;
  const auto take = [&last](const auto& a) {
    if (a) last = last ? std::max(*last, a->end()) : a->end();
  };
  take(positionAnimation);
  take(boundsAnimation);
  take(opacityAnimation);
  return last;
}

bool LayerState::animating(TimePoint now) const {
  const std::optional<TimePoint> end = animationsEnd();
  // At the end time itself the layer no longer counts as animating.
  return end && now < *end;
}

}  // namespace wrenmoor
