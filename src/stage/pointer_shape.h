#pragma once

#include <vector>

#include "layers/layer.h"

namespace wrenmoor {

// The arrow is designed in a 26 × 26 box with y downward and stored flipped
// into the layer's upward y; its anchor is the tip, so that the layer's
// position places the tip and scaling keeps it there.
inline constexpr double POINTER_BOX = 26;
inline constexpr Point POINTER_TIP_DESIGNED{3, 2.2};
inline constexpr Point POINTER_ANCHOR{POINTER_TIP_DESIGNED.x / POINTER_BOX,
                                      (POINTER_BOX - POINTER_TIP_DESIGNED.y) / POINTER_BOX};

// The closed arrow outline in layer coordinates: tip, left edge, tail, right wing.
std::vector<PathElement> pointerPath();

}  // namespace wrenmoor
