/*
 * Copies a live layer tree depth first into plain values, then answers searches and timing
 * questions by recursing over that copy alone. The pointers it hands out lead into the snapshot
 * itself, so they last no longer than it does.
 */
#include "layers/layer_snapshot.h"

#include <algorithm>

#include "layers/layer.h"

namespace wrenmoor {

LayerSnapshot LayerSnapshot::of(const Layer& root) { return LayerSnapshot(root); }

LayerSnapshot::LayerSnapshot(const Layer& layer) : state_(layer.state()) {
  sublayers_.reserve(layer.sublayers().size());
  for (const auto& sub : layer.sublayers()) sublayers_.push_back(LayerSnapshot(*sub));
}

std::vector<const LayerSnapshot*> LayerSnapshot::pathTo(LayerId id) const {
  std::vector<const LayerSnapshot*> path;
  appendPathTo(id, path);
  return path;
}

bool LayerSnapshot::appendPathTo(LayerId id, std::vector<const LayerSnapshot*>& path) const {
  path.push_back(this);
  if (state_.id == id) return true;
  for (const LayerSnapshot& sub : sublayers_)
    if (sub.appendPathTo(id, path)) return true;
  // Undoes the push above, so a branch without the layer leaves no trace and a failed search ends
  // with an empty path, which `find` turns into null.
  path.pop_back();
  return false;
}

const LayerSnapshot* LayerSnapshot::find(LayerId id) const {
  const std::vector<const LayerSnapshot*> path = pathTo(id);
  return path.empty() ? nullptr : path.back();
}

std::optional<TimePoint> LayerSnapshot::animationsEnd() const {
  std::optional<TimePoint> last = state_.animationsEnd();
  for (const LayerSnapshot& sub : sublayers_) {
    if (const std::optional<TimePoint> end = sub.animationsEnd()) last = last ? std::max(*last, *end) : *end;
  }
  return last;
}

}  // namespace wrenmoor
