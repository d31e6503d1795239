/*
 * Builds the arrow as one move, six lines and a close, flipping each designed point on the way.
 */
#include "stage/pointer_shape.h"

#include <array>

namespace wrenmoor {

std::vector<PathElement> pointerPath() {
  constexpr std::array<Point, 7> designed{{
      {3, 2.2},
      {3, 20.6},
      {7.6, 16.4},
      {10.6, 23.2},
      {13.7, 21.9},
      {10.8, 15.2},
      {17, 15.2},
  }};
  std::vector<PathElement> path;
  for (const Point& p : designed) {
    const auto kind = path.empty() ? PathElement::Kind::MoveTo : PathElement::Kind::LineTo;
    // The tip (3, 2.2) becomes (3, 23.8), matching the anchor.
    path.push_back({kind, {p.x, POINTER_BOX - p.y}});
  }
  path.push_back({PathElement::Kind::Close, {}});
  return path;
}

}  // namespace wrenmoor
