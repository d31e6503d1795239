/*
 * Keeps a layer's model values and works out what is shown while they animate. A setter stores the
 * new model value at once and records an animation beside it; the presented functions derive the
 * shown value from that record and the time they are given, so nothing is updated per frame.
 * Changes are then reported to the tree, on the tree's thread.
 */
#include "platform/layer.h"

#include "platform/layer_tree.h"
#include "platform/thread_check.h"

namespace wrenmoor {
namespace {

// Starts an implicit animation of `field` towards `value`, or sets it at once,
// as the open transaction says. An animation starts from the value shown now.
template <typename T, typename Presented>
void change(const LayerTree& tree, T& field, std::optional<Animation<T>>& animation, T value, Presented presented) {
  const TransactionSettings settings = tree.current();
  const TimePoint now = tree.clock().now();
  if (settings.disableActions || settings.duration <= Seconds{0}) {
    // An ended animation stays recorded and would still decide the shown value, so it is dropped
    // here too.
    animation.reset();
  } else {
    // Reads the shown value before the record and the field are overwritten. If opacity is 0.75 on
    // its way from 1 to 0 and is set to 1, the new animation runs from 0.75 to 1 over the full
    // duration.
    animation = Animation<T>{presented(now), value, now, settings.duration, settings.curve};
  }
  field = value;
}

}  // namespace

// Every change of a model value passes here, so one check covers all setters.
void Layer::changed() {
  assertOnThread(tree_.thread());
  tree_.changed();
}

void Layer::setBounds(Rect bounds) {
  change(tree_, bounds_, boundsAnimation_, bounds, [this](TimePoint t) { return presentedBounds(t); });
  changed();
}

void Layer::setPosition(Point position) {
  change(tree_, position_, positionAnimation_, position, [this](TimePoint t) { return presentedPosition(t); });
  changed();
}

void Layer::setOpacity(float opacity) {
  change(tree_, opacity_, opacityAnimation_, opacity, [this](TimePoint t) { return presentedOpacity(t); });
  changed();
}

void Layer::setContents(SurfaceRef contents) {
  // Must be worked out while contents_ still holds the old surface. First contents, cleared
  // contents or a new size count as a full change.
  const bool follows = contents && contents_ && contents->changed() && contents->width() == contents_->width() &&
                       contents->height() == contents_->height();
  contents_ = std::move(contents);
  if (!follows) {
    changed();
    return;
  }
  // This path does not go through changed(), so it checks the thread itself.
  assertOnThread(tree_.thread());
  tree_.contentsChanged(*this, *contents_->changed());
}

Rect Layer::frame() const { return frameOf(position_, bounds_); }

Rect Layer::frameOf(Point position, Rect bounds) const {
  // Position (100, 100), anchor (0.5, 0.5) and size 40 by 20 give the origin (80, 90).
  return {position.x - anchor_.x * bounds.width, position.y - anchor_.y * bounds.height, bounds.width, bounds.height};
}

void Layer::setFrame(Rect frame) {
  const Rect r = frame.standardized();
  // The inverse of frameOf: origin (80, 90) and size 40 by 20 give back (100, 100). The bounds
  // keep their own origin.
  setPosition({r.x + anchor_.x * r.width, r.y + anchor_.y * r.height});
  setBounds({bounds_.x, bounds_.y, r.width, r.height});
}

Layer& Layer::addSublayer(std::unique_ptr<Layer> layer) {
  sublayers_.push_back(std::move(layer));
  changed();
  // The reference outlives growth of the vector, which moves only the pointers.
  return *sublayers_.back();
}

namespace {

double lerp(double a, double b, double p) { return a + (b - a) * p; }

template <typename T>
double fraction(const Animation<T>& a, TimePoint now) {
  if (a.duration <= Seconds{0}) return 1;
  // The ratio is not clamped: 0.5 s into a 2 s animation gives 0.25, and 3 s gives 1.5.
  return a.curve.progress((now - a.begin) / a.duration);
}

}  // namespace

Point Layer::presentedPosition(TimePoint now) const {
  if (!positionAnimation_) return position_;
  const auto& a = *positionAnimation_;
  const double p = fraction(a, now);
  return {lerp(a.from.x, a.to.x, p), lerp(a.from.y, a.to.y, p)};
}

Rect Layer::presentedBounds(TimePoint now) const {
  if (!boundsAnimation_) return bounds_;
  const auto& a = *boundsAnimation_;
  const double p = fraction(a, now);
  return {lerp(a.from.x, a.to.x, p), lerp(a.from.y, a.to.y, p), lerp(a.from.width, a.to.width, p),
          lerp(a.from.height, a.to.height, p)};
}

float Layer::presentedOpacity(TimePoint now) const {
  if (!opacityAnimation_) return opacity_;
  const auto& a = *opacityAnimation_;
  return static_cast<float>(lerp(a.from, a.to, fraction(a, now)));
}

// Position and bounds may have begun at different times; both are taken at the same `now`.
Rect Layer::presentedFrame(TimePoint now) const { return frameOf(presentedPosition(now), presentedBounds(now)); }

bool Layer::animating(TimePoint now) const {
  // The end is exclusive: at exactly begin + duration the animation no longer runs.
  const auto running = [now](const auto& a) { return a && now < a->begin + a->duration; };
  return running(positionAnimation_) || running(boundsAnimation_) || running(opacityAnimation_);
}

}  // namespace wrenmoor
