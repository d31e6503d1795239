#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "base/task_queue.h"

namespace wrenmoor::x11 {

// How often the panel may restack windows before it takes another client's
// raising for a fight and backs off: six a second over a short span (a client
// that raises its window every few hundred milliseconds stays below), then a
// pause, doubled each time the fight takes up again at once, up to a limit.
// Pure: the caller gives the time.
class RestackBudget {
 public:
  static constexpr std::size_t RESTACKS_PER_SPAN = 30;
  static constexpr Seconds SPAN{5};
  static constexpr Seconds FIRST_PAUSE{2};
  static constexpr Seconds LONGEST_PAUSE{64};

  // A restack is wanted at `now`: nothing when it may go out (it is counted),
  // else how long to leave the stack alone first.
  std::optional<Seconds> restackAt(TimePoint now);
  // The pause that restackAt asked for ended at `now`.
  void resumed(TimePoint now);

 private:
  std::deque<TimePoint> restacks_;  // within the latest span, since the latest pause
  Seconds pause_ = FIRST_PAUSE;     // the latest pause
  std::optional<TimePoint> resumedAt_;
};

}  // namespace wrenmoor::x11
