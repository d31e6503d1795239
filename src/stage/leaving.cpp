#include "base/thread_check.h"
#include "stage/stage.h"
#include "stage/tunables.h"

namespace wrenmoor {
namespace {

// The return of the picture over the whole display.
constexpr Seconds RETURN_S{0.42};
// The fade starts when the return has all but settled.
constexpr Seconds FADE_DELAY_AFTER_RETURN{0.44};
// Lets the fade's last frame reach the screen before the panel goes.
constexpr Seconds FADE_MARGIN{0.02};
// Longest wait for the capture stream to confirm that it stopped.
constexpr Seconds EXIT_GRACE{0.6};

}  // namespace

void Stage::leave(bool now) {
  assertMainThread(platform_.queue);
  if (ended() || leaving_) return;
  leaving_ = true;
  ptr_.setHidden(true);
  // The desktop may have changed under the panel since it was shown: what
  // shows through as it fades should be the desktop as it is.
  if (playing()) panel_->refreshBackdrop();

  const bool reduceMotion = platform_.windows.reduceMotion();
  Seconds delay{0};
  if (playing() && !now && !reduceMotion) {
    LayerTree::Transaction back(layers_);
    back.setAnimationDuration(RETURN_S);
    back.setTimingCurve(MOVE_CURVE);
    picture_.setFrame(root_.bounds());
    delay = FADE_DELAY_AFTER_RETURN;
  }
  // Once scheduled, the fade and the finish always follow: a later "stage"
  // command clears `leaving` but cannot call the leave back.
  platform_.queue.postAfter(delay, [this] {
    {
      LayerTree::Transaction fade(layers_);
      fade.setAnimationDuration(FADE_S);
      night_.setOpacity(0);
      picture_.setOpacity(0);
    }
    platform_.queue.postAfter(FADE_S + FADE_MARGIN, [this] { finish(0, Event("gone")); });
  });
}

void Stage::finish(int code, const Event& word) {
  assertMainThread(platform_.queue);
  if (ended()) return;
  phase_ = Phase::Ended;
  ownT_.cancel();
  firstT_.cancel();
  panel_->orderOut();
  // Every shot asked before the end is answered before the last event.
  shots_.atEnd([this, code, word] {
    out_.say(word);
    if (!stream_) {
      platform_.process.exit(code);
      return;
    }
    // The stream must outlive its stop; whichever of the confirmation and the
    // grace timer comes first ends the process.
    stopping_ = std::move(stream_);
    TaskQueue& queue = platform_.queue;
    Process& process = platform_.process;
    stopping_->stop([&queue, &process, code](std::optional<CaptureError>) {
      queue.post([&process, code] { process.exit(code); });
    });
    queue.postAfter(EXIT_GRACE, [&process, code] { process.exit(code); });
  });
}

void Stage::endOfInput() {
  assertMainThread(platform_.queue);
  if (ended()) return;
  phase_ = Phase::Ended;
  ownT_.cancel();
  firstT_.cancel();
  // No command can come any more; the shots asked before the end still have
  // their answers owed.
  shots_.atEnd([&process = platform_.process] { process.exit(0); });
}

}  // namespace wrenmoor
