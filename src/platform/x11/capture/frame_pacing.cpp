#include "platform/x11/capture/frame_pacing.h"

#include <algorithm>

namespace wrenmoor::x11 {
namespace {

// How much earlier than its slot a change may come and still be taken at once.
constexpr Seconds EARLY{0.002};
// Frames in a row whose change waited before the grid is moved to meet them:
// a source that keeps to the display's rate, not one that happened to.
constexpr int STEADY = 8;
// Moving the grid shortens one gap between frames, to no less than half an
// interval: it happens no more often than this, so that a source faster than
// the interval gains at most half a frame a second.
constexpr Seconds MOVES_APART{1.0};

}  // namespace

Seconds FramePacing::early() const { return std::min(EARLY, interval_ / 4); }

TimePoint FramePacing::due(TimePoint now) const {
  if (!slot_) return now;
  return std::max(now, *slot_ + interval_ - early());
}

void FramePacing::made(TimePoint now) {
  slot_ = slot_ ? std::max(now, *slot_ + interval_) : now;
  // A change that waited for its slot (longer than it takes to come through
  // the loop).
  const bool waited = lastChange_ && now - *lastChange_ > early() / 4;
  ahead_ = waited ? ahead_ + 1 : 0;
  if (ahead_ < STEADY || now - *lastChange_ >= interval_ || (lastMove_ && now - *lastMove_ < MOVES_APART)) return;
  // The next frame due as the next change comes, with room for its jitter,
  // but no sooner than half an interval from now: a grid far off is moved
  // over two steps, not by a gap that would break the rate.
  const TimePoint next = std::max(*lastChange_ + interval_ - early() / 2, now + interval_ / 2);
  slot_ = next - interval_ + early();
  lastMove_ = now;
  ahead_ = 0;
}

}  // namespace wrenmoor::x11
