#include "layers/layer.h"

#include <atomic>
#include <cstdint>

#include "base/thread_check.h"
#include "layers/layer_tree.h"

namespace wrenmoor {
namespace {

// Ids are never reused while the process lives, whatever tree a layer is in.
std::atomic<std::uint64_t> nextLayerId{1};

// Starts an implicit animation of `field` towards `value`, or sets it at once,
// as the open transaction says. An animation starts from the value shown now.
template <typename T, typename Presented>
void change(const LayerTree& tree, T& field, std::optional<Animation<T>>& animation, T value, Presented presented) {
  const TransactionSettings settings = tree.current();
  const TimePoint now = tree.clock().now();
  if (settings.disableActions || settings.duration <= Seconds{0}) {
    animation.reset();
  } else {
    animation = Animation<T>{presented(now), value, now, settings.duration, settings.curve};
  }
  field = value;
}

}  // namespace

Layer::Layer(LayerTree& tree, std::optional<ShapeValues> shape)
    : tree_(tree), state_{.id = LayerId{nextLayerId++}, .shape = std::move(shape)} {}

// Every change of a model value passes here, so one check covers all setters.
void Layer::changed() {
  assertOnThread(tree_.thread());
  tree_.changed();
}

void Layer::setBounds(Rect bounds) {
  change(tree_, state_.bounds, state_.boundsAnimation, bounds, [this](TimePoint t) { return presentedBounds(t); });
  changed();
}

void Layer::setPosition(Point position) {
  change(tree_, state_.position, state_.positionAnimation, position,
         [this](TimePoint t) { return presentedPosition(t); });
  changed();
}

void Layer::setOpacity(float opacity) {
  change(tree_, state_.opacity, state_.opacityAnimation, opacity, [this](TimePoint t) { return presentedOpacity(t); });
  changed();
}

void Layer::setContents(SurfaceRef contents) {
  const SurfaceRef& old = state_.contents;
  const bool follows = contents && old && contents->changed() && contents->width() == old->width() &&
                       contents->height() == old->height();
  state_.contents = std::move(contents);
  if (!follows) {
    changed();
    return;
  }
  assertOnThread(tree_.thread());
  tree_.contentsChanged(*this, *state_.contents->changed());
}

void Layer::setFrame(Rect frame) {
  const Rect r = frame.standardized();
  const Point anchor = state_.anchor;
  setPosition({r.x + anchor.x * r.width, r.y + anchor.y * r.height});
  setBounds({state_.bounds.x, state_.bounds.y, r.width, r.height});
}

Layer& Layer::addSublayer(std::unique_ptr<Layer> layer) {
  sublayers_.push_back(std::move(layer));
  changed();
  return *sublayers_.back();
}

}  // namespace wrenmoor
