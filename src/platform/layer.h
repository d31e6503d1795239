#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/frame.h"
#include "platform/geometry.h"
#include "platform/main_queue.h"
#include "platform/timing_curve.h"

namespace wrenmoor {

class LayerTree;

// A change of an animatable value, from the value shown when it began to the model value.
template <typename T>
struct Animation {
  T from{};
  T to{};
  TimePoint begin{};
  Seconds duration{};
  TimingCurve curve{};
};

enum class ScalingFilter { Nearest, Linear, Trilinear };
enum class LineJoin { Miter, Round, Bevel };

// One node of the layer tree. Setters change model values; position, bounds and
// opacity animate implicitly as the open transaction says (see LayerTree).
// Geometry follows the usual layer rules: `position` is where the anchor point
// (a fraction of the bounds) lies in the parent; the transform acts about it.
class Layer {
 public:
  explicit Layer(LayerTree& tree) : tree_(tree) {}
  virtual ~Layer() = default;
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  Rect bounds() const { return bounds_; }
  void setBounds(Rect bounds);
  Point position() const { return position_; }
  void setPosition(Point position);
  Point anchorPoint() const { return anchor_; }
  void setAnchorPoint(Point anchor) { assign(anchor_, anchor); }
  // The rectangle the layer covers in its parent, ignoring the transform.
  Rect frame() const;
  void setFrame(Rect frame);
  float opacity() const { return opacity_; }
  void setOpacity(float opacity);

  bool hidden() const { return hidden_; }
  void setHidden(bool hidden) { assign(hidden_, hidden); }
  double zPosition() const { return zPosition_; }
  void setZPosition(double z) { assign(zPosition_, z); }
  bool opaque() const { return opaque_; }
  void setOpaque(bool opaque) { assign(opaque_, opaque); }
  const std::optional<Colour>& backgroundColour() const { return background_; }
  void setBackgroundColour(std::optional<Colour> colour) { assign(background_, colour); }
  const AffineTransform& affineTransform() const { return transform_; }
  void setAffineTransform(const AffineTransform& t) { assign(transform_, t); }

  // Contents are stretched to the bounds. New contents of the old size that
  // tell where they differ (a stream's next frame) change only those parts.
  const SurfaceRef& contents() const { return contents_; }
  void setContents(SurfaceRef contents);
  double contentsScale() const { return contentsScale_; }
  void setContentsScale(double scale) { assign(contentsScale_, scale); }
  bool masksToBounds() const { return masksToBounds_; }
  void setMasksToBounds(bool masks) { assign(masksToBounds_, masks); }
  ScalingFilter minificationFilter() const { return minFilter_; }
  void setMinificationFilter(ScalingFilter f) { assign(minFilter_, f); }
  ScalingFilter magnificationFilter() const { return magFilter_; }
  void setMagnificationFilter(ScalingFilter f) { assign(magFilter_, f); }

  // Owned children, drawn back to front in the order added (then by z position).
  Layer& addSublayer(std::unique_ptr<Layer> layer);
  const std::vector<std::unique_ptr<Layer>>& sublayers() const { return sublayers_; }

  // Values as shown at `now`: the model value, or the running animation's
  // value along its curve (a pure function of the clock).
  Point presentedPosition(TimePoint now) const;
  Rect presentedBounds(TimePoint now) const;
  float presentedOpacity(TimePoint now) const;
  Rect presentedFrame(TimePoint now) const;
  // True while one of this layer's own animations has not reached its end.
  bool animating(TimePoint now) const;

  // The latest animations, if any (they stay recorded after they end).
  const std::optional<Animation<Point>>& positionAnimation() const { return positionAnimation_; }
  const std::optional<Animation<Rect>>& boundsAnimation() const { return boundsAnimation_; }
  const std::optional<Animation<float>>& opacityAnimation() const { return opacityAnimation_; }

 protected:
  LayerTree& tree_;
  // Sets a value that is never animated and tells the tree that it changed.
  template <typename T, typename U>
  void assign(T& field, U&& value) {
    field = std::forward<U>(value);
    changed();
  }

 private:
  void changed();

  Rect frameOf(Point position, Rect bounds) const;

  Rect bounds_;
  Point position_;
  Point anchor_{0.5, 0.5};
  float opacity_ = 1;
  bool hidden_ = false;
  double zPosition_ = 0;
  bool opaque_ = false;
  std::optional<Colour> background_;
  AffineTransform transform_;
  SurfaceRef contents_;
  double contentsScale_ = 1;
  bool masksToBounds_ = false;
  ScalingFilter minFilter_ = ScalingFilter::Linear;
  ScalingFilter magFilter_ = ScalingFilter::Linear;
  std::vector<std::unique_ptr<Layer>> sublayers_;
  std::optional<Animation<Point>> positionAnimation_;
  std::optional<Animation<Rect>> boundsAnimation_;
  std::optional<Animation<float>> opacityAnimation_;
};

struct PathElement {
  enum class Kind { MoveTo, LineTo, Close };
  Kind kind;
  Point point;  // unused for Close
};

// A layer that draws a path in its own coordinates (y upward), filled and stroked.
class ShapeLayer : public Layer {
 public:
  using Layer::Layer;

  const std::vector<PathElement>& path() const { return path_; }
  void setPath(std::vector<PathElement> path) { assign(path_, std::move(path)); }
  Colour fillColour() const { return fill_; }
  void setFillColour(Colour c) { assign(fill_, c); }
  Colour strokeColour() const { return stroke_; }
  void setStrokeColour(Colour c) { assign(stroke_, c); }
  double lineWidth() const { return lineWidth_; }
  void setLineWidth(double w) { assign(lineWidth_, w); }
  LineJoin lineJoin() const { return lineJoin_; }
  void setLineJoin(LineJoin j) { assign(lineJoin_, j); }
  Colour shadowColour() const { return shadowColour_; }
  void setShadowColour(Colour c) { assign(shadowColour_, c); }
  float shadowOpacity() const { return shadowOpacity_; }
  void setShadowOpacity(float o) { assign(shadowOpacity_, o); }
  Size shadowOffset() const { return shadowOffset_; }
  void setShadowOffset(Size o) { assign(shadowOffset_, o); }
  double shadowRadius() const { return shadowRadius_; }
  void setShadowRadius(double r) { assign(shadowRadius_, r); }

 private:
  std::vector<PathElement> path_;
  Colour fill_ = Colour::grey(0, 1);
  Colour stroke_ = Colour::grey(0, 0);
  double lineWidth_ = 1;
  LineJoin lineJoin_ = LineJoin::Miter;
  Colour shadowColour_ = Colour::grey(0, 1);
  float shadowOpacity_ = 0;
  Size shadowOffset_{0, -3};
  double shadowRadius_ = 3;
};

}  // namespace wrenmoor
