#pragma once

#include "base/geometry.h"
#include "layers/layer_tree.h"

namespace wrenmoor {

// The stage's layer tree: the root holding the dimming, the picture and the
// pointer arrow, back to front, with the settings the stage shows them with.
// Nothing of it is visible yet: night and picture are transparent, the arrow
// hidden. Main thread only.
struct StageLayers {
  // A tree over a display of `size` points with `scale` pixels a point, its
  // animations timed by `clock`, which outlives it.
  StageLayers(const Clock& clock, Size size, double scale);
  StageLayers(const StageLayers&) = delete;
  StageLayers& operator=(const StageLayers&) = delete;

  LayerTree tree;
  Layer& root;
  Layer& night;     // near-black dimming over the whole display
  Layer& picture;   // the captured frames
  ShapeLayer& ptr;  // the pointer arrow, over everything
};

}  // namespace wrenmoor
