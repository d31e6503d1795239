#pragma once

#include <optional>
#include <vector>

#include "base/task_queue.h"
#include "layers/layer_state.h"

namespace wrenmoor {

class Layer;

// A copy of a layer tree as it stood: each layer's model values and recorded
// animations, with its sublayers in the order added. It holds no pointer back
// to a live layer (contents are shared, not copied) and never changes, so any
// thread holding one may read it and present it at times of its own.
class LayerSnapshot {
 public:
  // Main thread. The tree under `root`, itself included, as it stands now.
  static LayerSnapshot of(const Layer& root);

  LayerId id() const { return state_.id; }
  // The layer's values; its presentation values at a time come from here.
  const LayerState& state() const { return state_; }
  const std::vector<LayerSnapshot>& sublayers() const { return sublayers_; }

  // The layers from this one down to the one named `id`, both included;
  // empty when `id` is not in this tree.
  std::vector<const LayerSnapshot*> pathTo(LayerId id) const;
  // The layer named `id` in this tree, or null.
  const LayerSnapshot* find(LayerId id) const;
  // When the last animation of any layer in this tree ends, ended ones
  // included; nothing when none was recorded. Until then a display of the
  // tree keeps changing.
  std::optional<TimePoint> animationsEnd() const;

 private:
  explicit LayerSnapshot(const Layer& layer);
  bool appendPathTo(LayerId id, std::vector<const LayerSnapshot*>& path) const;

  LayerState state_;
  std::vector<LayerSnapshot> sublayers_;
};

}  // namespace wrenmoor
