#include "base/thread_check.h"
#include "stage/stage.h"

namespace wrenmoor {

// Delivery thread: filters without touching the stage, so only frames worth
// showing cost a hop to the main thread, and only those that change the
// picture's surface.
void Stage::didOutput(Sample sample) {
  if (sample.type != Sample::Type::Screen || !sample.valid) return;
  if (!sample.status || *sample.status != 0 || !sample.surface) return;
  if (held_.hold(sample.surface, sample.excluded)) return;
  platform_.queue.post([this, surface = std::move(sample.surface), excluded = std::move(sample.excluded)]() mutable {
    show(surface, std::move(excluded));
  });
}

void Stage::show(const SurfaceRef& surface, std::optional<std::vector<WindowId>> excluded) {
  assertMainThread(platform_.queue);
  if (ended()) return;
  // What was held came before this frame.
  count(held_.shown(surface));
  count({1, std::move(excluded)});
  last_ = surface;
  {
    LayerTree::Transaction swap(layers_);
    swap.setDisableActions(true);
    picture_.setContents(surface);
  }
  if (!playing()) first();
}

void Stage::count(HeldFrames::Taken taken) {
  assertMainThread(platform_.queue);
  if (taken.count == 0) return;
  frames_ += taken.count;
  // A service that does not say is taken to have composed it with the filter
  // the stage last gave it.
  lastExcluded_ =
      taken.excluded ? std::move(*taken.excluded) : std::vector<WindowId>(excludedNow_.begin(), excludedNow_.end());
}

}  // namespace wrenmoor
