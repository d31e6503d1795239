#include "base/thread_check.h"
#include "stage/stage.h"
#include "stage/tunables.h"

namespace wrenmoor {

void Stage::first() {
  assertMainThread(platform_.queue);
  playing = true;
  starting = false;
  firstT.cancel();
  {
    // The mirror first lies exactly over the real screen, so the reveal shows
    // no jump; the placement then moves it away.
    LayerTree::Transaction cover(layers);
    cover.setDisableActions(true);
    picture.setFrame(root.bounds());
    picture.setOpacity(static_cast<float>(NIGHT_ALPHA));
    night.setOpacity(0);
  }
  if (!options_.hidden) panel->orderFront();
  const Event playingEvent = Event("playing")
                                 .with("w", static_cast<std::int64_t>(cfgSize.width))
                                 .with("h", static_cast<std::int64_t>(cfgSize.height))
                                 .with("excluded", static_cast<std::int64_t>(excludedNow.size()));
  // After the answers to shots asked before it, which the writer thread may
  // still be making.
  shots_.answer(shots_.take(ShotWriter::Turn::asked, playingEvent), playingEvent);
  // On a later turn, so that "playing" always comes before the move starts.
  platform_.queue.post([this] { place(true); });
  watchOwn();
}

}  // namespace wrenmoor
