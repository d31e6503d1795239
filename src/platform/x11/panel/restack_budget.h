#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>

#include "base/task_queue.h"
#include "platform/x11/panel/restack_plan.h"

namespace wrenmoor::x11 {

// How often the panel may restack one client's windows before it takes that
// client's raising for a fight and backs off: six a second over a short span
// (a client that raises its window every few hundred milliseconds stays below),
// then a pause, doubled each time the fight takes up again at once, up to a
// limit. Pure: the caller gives the time.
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

// A RestackBudget for each client whose windows the panel restacks, so that
// a client that keeps raising its windows earns a pause for its own windows
// alone: every other client's windows are still put below the panel at once.
// A client is forgotten once its budget is as a new one would be (no restack
// within the span, no pause under way or just over), so the clients followed
// are at most those restacked lately, however many come and go. Pure: the
// caller gives the time.
class RestackBudgets {
 public:
  // `client`'s pause, under way or just begun.
  struct Pause {
    TimePoint ends;
    bool begins = false;  // it began with this call
  };

  // A restack of `client`'s windows is wanted at `now`: nothing when it may go
  // out (it is counted); else the pause during which they stay where they are.
  std::optional<Pause> restackAt(ClientId client, TimePoint now);
  // How many clients it follows now.
  std::size_t followed() const { return clients_.size(); }

 private:
  struct Client {
    RestackBudget budget;
    std::optional<TimePoint> pausedUntil;
    TimePoint latest;  // of its latest restack or pause end
  };
  void forgetIdle(TimePoint now);

  std::unordered_map<std::uint32_t, Client> clients_;
};

}  // namespace wrenmoor::x11
