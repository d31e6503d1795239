#include "platform/x11/panel/restack_budget.h"

#include <algorithm>

namespace wrenmoor::x11 {

std::optional<Seconds> RestackBudget::restackAt(TimePoint now) {
  while (!restacks_.empty() && now - restacks_.front() >= SPAN) restacks_.pop_front();
  if (restacks_.size() < RESTACKS_PER_SPAN) {
    restacks_.push_back(now);
    return std::nullopt;
  }
  // Every restack counted came after the latest pause, so the fight took up
  // again as soon as it ended.
  const bool sameFight = resumedAt_ && now - *resumedAt_ < SPAN;
  pause_ = sameFight ? std::min(pause_ * 2, LONGEST_PAUSE) : FIRST_PAUSE;
  // Restacks before the pause do not count after it.
  restacks_.clear();
  return pause_;
}

void RestackBudget::resumed(TimePoint now) { resumedAt_ = now; }

}  // namespace wrenmoor::x11
