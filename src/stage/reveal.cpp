#include "base/thread_check.h"
#include "stage/stage.h"
#include "stage/tunables.h"

namespace wrenmoor {

void Stage::first() {
  assertMainThread(platform_.queue);
  phase_ = Phase::Playing;
  firstT_.cancel();
  {
    // The mirror first lies exactly over the real screen, so the reveal shows
    // no jump; the placement then moves it away.
    LayerTree::Transaction cover(layers_);
    cover.setDisableActions(true);
    picture_.setFrame(root_.bounds());
    picture_.setOpacity(static_cast<float>(NIGHT_ALPHA));
    night_.setOpacity(0);
  }
  if (!options_.hidden) panel_->orderFront();
  // What the first frame left out, as its composition told (an embedded
  // window named by its own id, a left-out client's menus), not only the
  // listed windows the filter names.
  const Event playingEvent = Event("playing")
                                 .with("w", static_cast<std::int64_t>(cfgSize_.width))
                                 .with("h", static_cast<std::int64_t>(cfgSize_.height))
                                 .with("excluded", static_cast<std::int64_t>(lastExcluded_.size()));
  // After the answers to shots asked before it, which the writer thread may
  // still be making.
  shots_.answer(shots_.take(ShotWriter::Turn::asked, playingEvent), playingEvent);
  // On a later turn, so that "playing" always comes before the move starts.
  platform_.queue.post([this] { place(Motion::Animated); });
  watchOwn();
}

}  // namespace wrenmoor
