#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "base/geometry.h"
#include "base/task_queue.h"
#include "layers/layer_state.h"
#include "layers/surface.h"

namespace wrenmoor {

class LayerTree;

// One node of the layer tree. Setters change model values; position, bounds and
// opacity animate implicitly as the open transaction says (see LayerTree).
// Geometry follows the usual layer rules: `position` is where the anchor point
// (a fraction of the bounds) lies in the parent; the transform acts about it.
class Layer {
 public:
  explicit Layer(LayerTree& tree) : Layer(tree, std::nullopt) {}
  virtual ~Layer() = default;
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // Given at construction, never shared with another layer.
  LayerId id() const { return state_.id; }
  // The values drawing needs, as a snapshot copies them.
  const LayerState& state() const { return state_; }

  Rect bounds() const { return state_.bounds; }
  void setBounds(Rect bounds);
  Point position() const { return state_.position; }
  void setPosition(Point position);
  Point anchorPoint() const { return state_.anchor; }
  void setAnchorPoint(Point anchor) { assign(state_.anchor, anchor); }
  // The rectangle the layer covers in its parent, ignoring the transform.
  Rect frame() const { return state_.frame(); }
  void setFrame(Rect frame);
  float opacity() const { return state_.opacity; }
  void setOpacity(float opacity);

  bool hidden() const { return state_.hidden; }
  void setHidden(bool hidden) { assign(state_.hidden, hidden); }
  double zPosition() const { return state_.zPosition; }
  void setZPosition(double z) { assign(state_.zPosition, z); }
  bool opaque() const { return state_.opaque; }
  void setOpaque(bool opaque) { assign(state_.opaque, opaque); }
  const std::optional<Colour>& backgroundColour() const { return state_.background; }
  void setBackgroundColour(std::optional<Colour> colour) { assign(state_.background, colour); }
  const AffineTransform& affineTransform() const { return state_.transform; }
  void setAffineTransform(const AffineTransform& t) { assign(state_.transform, t); }

  // Contents are stretched to the bounds. New contents of the old size that
  // tell where they differ (a stream's next frame) change only those parts.
  const SurfaceRef& contents() const { return state_.contents; }
  void setContents(SurfaceRef contents);
  double contentsScale() const { return state_.contentsScale; }
  void setContentsScale(double scale) { assign(state_.contentsScale, scale); }
  bool masksToBounds() const { return state_.masksToBounds; }
  void setMasksToBounds(bool masks) { assign(state_.masksToBounds, masks); }
  ScalingFilter minificationFilter() const { return state_.minFilter; }
  void setMinificationFilter(ScalingFilter f) { assign(state_.minFilter, f); }
  ScalingFilter magnificationFilter() const { return state_.magFilter; }
  void setMagnificationFilter(ScalingFilter f) { assign(state_.magFilter, f); }

  // Owned children, drawn back to front in the order added (then by z position).
  Layer& addSublayer(std::unique_ptr<Layer> layer);
  const std::vector<std::unique_ptr<Layer>>& sublayers() const { return sublayers_; }

  // Values as shown at `now`: the model value, or the running animation's
  // value along its curve (a pure function of the clock).
  Point presentedPosition(TimePoint now) const { return state_.presentedPosition(now); }
  Rect presentedBounds(TimePoint now) const { return state_.presentedBounds(now); }
  float presentedOpacity(TimePoint now) const { return state_.presentedOpacity(now); }
  Rect presentedFrame(TimePoint now) const { return state_.presentedFrame(now); }
  // True while one of this layer's own animations has not reached its end.
  bool animating(TimePoint now) const { return state_.animating(now); }

  // The latest animations, if any (they stay recorded after they end).
  const std::optional<Animation<Point>>& positionAnimation() const { return state_.positionAnimation; }
  const std::optional<Animation<Rect>>& boundsAnimation() const { return state_.boundsAnimation; }
  const std::optional<Animation<float>>& opacityAnimation() const { return state_.opacityAnimation; }

 protected:
  // A shape layer passes its shape's first values; a plain layer none.
  Layer(LayerTree& tree, std::optional<ShapeValues> shape);

  // Sets a value that is never animated and tells the tree that it changed.
  template <typename T, typename U>
  void assign(T& field, U&& value) {
    field = std::forward<U>(value);
    changed();
  }
  // A shape layer's own values.
  ShapeValues& shape() { return *state_.shape; }
  const ShapeValues& shape() const { return *state_.shape; }

 private:
  void changed();

  LayerTree& tree_;
  LayerState state_;
  std::vector<std::unique_ptr<Layer>> sublayers_;
};

// A layer that draws a path in its own coordinates (y upward), filled and stroked.
class ShapeLayer : public Layer {
 public:
  explicit ShapeLayer(LayerTree& tree) : Layer(tree, ShapeValues{}) {}

  const std::vector<PathElement>& path() const { return shape().path; }
  void setPath(std::vector<PathElement> path) { assign(shape().path, std::move(path)); }
  Colour fillColour() const { return shape().fill; }
  void setFillColour(Colour c) { assign(shape().fill, c); }
  Colour strokeColour() const { return shape().stroke; }
  void setStrokeColour(Colour c) { assign(shape().stroke, c); }
  double lineWidth() const { return shape().lineWidth; }
  void setLineWidth(double w) { assign(shape().lineWidth, w); }
  LineJoin lineJoin() const { return shape().lineJoin; }
  void setLineJoin(LineJoin j) { assign(shape().lineJoin, j); }
  Colour shadowColour() const { return shape().shadowColour; }
  void setShadowColour(Colour c) { assign(shape().shadowColour, c); }
  float shadowOpacity() const { return shape().shadowOpacity; }
  void setShadowOpacity(float o) { assign(shape().shadowOpacity, o); }
  Size shadowOffset() const { return shape().shadowOffset; }
  void setShadowOffset(Size o) { assign(shape().shadowOffset, o); }
  double shadowRadius() const { return shape().shadowRadius; }
  void setShadowRadius(double r) { assign(shape().shadowRadius, r); }
};

}  // namespace wrenmoor
