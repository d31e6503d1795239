#include "base/thread_check.h"
#include "stage/stage.h"
#include "stage/tunables.h"

namespace wrenmoor {

void Stage::place(Motion motion) {
  assertMainThread(platform_.queue);
  if (!playing() || leaving_ || !pic_) return;
  const bool reduceMotion = platform_.windows.reduceMotion();
  {
    LayerTree::Transaction move(layers_);
    move.setAnimationDuration(motion == Motion::Animated && !reduceMotion ? MOVE_S : Seconds{0});
    move.setTimingCurve(MOVE_CURVE);
    picture_.setFrame(toLayer(*pic_));
  }
  // The dimming fades in even when the picture jumps: a sudden black screen
  // is harsher than a sudden move.
  LayerTree::Transaction fade(layers_);
  fade.setAnimationDuration(FADE_S);
  night_.setOpacity(1);
}

}  // namespace wrenmoor
