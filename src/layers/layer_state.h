#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/geometry.h"
#include "base/task_queue.h"
#include "layers/surface.h"
#include "layers/timing_curve.h"

namespace wrenmoor {

// Names one layer for as long as the process lives, in the tree and in every
// snapshot of it: code that holds only a snapshot finds a layer by it.
enum class LayerId : std::uint64_t {};

// A change of an animatable value, from the value shown when it began to the model value.
template <typename T>
struct Animation {
  T from{};
  T to{};
  TimePoint begin{};
  Seconds duration{};
  TimingCurve curve{};

  TimePoint end() const { return begin + duration; }
};

enum class ScalingFilter { Nearest, Linear, Trilinear };
enum class LineJoin { Miter, Round, Bevel };

struct PathElement {
  enum class Kind { MoveTo, LineTo, Close };
  Kind kind;
  Point point;  // unused for Close
};

// What a shape layer draws: a path in its own coordinates (y upward), filled,
// stroked and casting a shadow.
struct ShapeValues {
  std::vector<PathElement> path;
  Colour fill = Colour::grey(0, 1);
  Colour stroke = Colour::grey(0, 0);
  double lineWidth = 1;
  LineJoin lineJoin = LineJoin::Miter;
  Colour shadowColour = Colour::grey(0, 1);
  float shadowOpacity = 0;
  Size shadowOffset{0, -3};
  double shadowRadius = 3;
};

// Everything drawing needs of one layer: its model values and the latest
// animation of each animatable value. A live layer keeps its values in one of
// these and a snapshot copies it, so both present a value at a time alike.
// A plain value: reading it is safe on any thread that holds a copy.
struct LayerState {
  LayerId id{};
  Rect bounds{};
  Point position{};
  Point anchor{0.5, 0.5};
  float opacity = 1;
  bool hidden = false;
  double zPosition = 0;
  bool opaque = false;
  std::optional<Colour> background{};
  AffineTransform transform{};
  SurfaceRef contents{};  // shared, never copied
  double contentsScale = 1;
  bool masksToBounds = false;
  ScalingFilter minFilter = ScalingFilter::Linear;
  ScalingFilter magFilter = ScalingFilter::Linear;
  std::optional<ShapeValues> shape{};  // for a shape layer only
  // The latest animations, if any (they stay recorded after they end).
  std::optional<Animation<Point>> positionAnimation{};
  std::optional<Animation<Rect>> boundsAnimation{};
  std::optional<Animation<float>> opacityAnimation{};

  // The rectangle the layer covers in its parent, ignoring the transform.
  Rect frame() const { return frameOf(position, bounds); }
  // Values as shown at `now`: the model value, or the running animation's
  // value along its curve (a pure function of the clock).
  Point presentedPosition(TimePoint now) const;
  Rect presentedBounds(TimePoint now) const;
  float presentedOpacity(TimePoint now) const;
  Rect presentedFrame(TimePoint now) const { return frameOf(presentedPosition(now), presentedBounds(now)); }
  // When the last of the layer's own animations ends; nothing when none was recorded.
  std::optional<TimePoint> animationsEnd() const;
  // True while one of the layer's own animations has not reached its end.
  bool animating(TimePoint now) const;

 private:
  Rect frameOf(Point at, Rect size) const {
    return {at.x - anchor.x * size.width, at.y - anchor.y * size.height, size.width, size.height};
  }
};

}  // namespace wrenmoor
