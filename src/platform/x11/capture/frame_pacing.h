#pragma once

#include <optional>

#include "base/task_queue.h"

namespace wrenmoor::x11 {

// When the mirror's frames are due. Frames fall on a grid of slots one
// minimum interval apart, so that however late or early within its slot each
// one is made, the rate stays within the interval. A change that comes a
// little before its slot is taken at once: a client drawing at the display's
// rate lands a little before or after each slot, and waiting out the
// difference would cost a wake-up a frame. When changes keep coming the same
// distance ahead of the slots, the grid is moved to meet them, at most once a
// while, so that a steady source's changes are shown as they come.
// Pure arithmetic, on any one thread.
class FramePacing {
 public:
  explicit FramePacing(Seconds interval) : interval_(interval) {}

  void setInterval(Seconds interval) { interval_ = interval; }
  // A change of the scene came at `at`.
  void changed(TimePoint at) { lastChange_ = at; }
  // When the next frame may be made, seen from `now`: never before `now`.
  TimePoint due(TimePoint now) const;
  // A frame was made at `now`.
  void made(TimePoint now);

 private:
  Seconds early() const;

  Seconds interval_;
  std::optional<TimePoint> slot_;        // the slot the last frame counts in
  std::optional<TimePoint> lastChange_;  // when the latest change came
  int ahead_ = 0;                        // frames in a row whose change waited for its slot
  std::optional<TimePoint> lastMove_;    // when the grid was last moved
};

}  // namespace wrenmoor::x11
