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

std::optional<RestackBudgets::Pause> RestackBudgets::restackAt(ClientId client, TimePoint now) {
  forgetIdle(now);
  Client& c = clients_[static_cast<std::uint32_t>(client)];
  if (c.pausedUntil) {
    if (now < *c.pausedUntil) return Pause{*c.pausedUntil, false};
    c.budget.resumed(*c.pausedUntil);
    c.pausedUntil.reset();
  }
  c.latest = now;
  const auto pause = c.budget.restackAt(now);
  if (!pause) return std::nullopt;
  c.pausedUntil = now + *pause;
  c.latest = *c.pausedUntil;
  return Pause{*c.pausedUntil, true};
}

void RestackBudgets::forgetIdle(TimePoint now) {
  // Nothing within the span since its latest restack or pause end: its budget
  // counts no restack and takes no next pause for the same fight.
  std::erase_if(clients_, [now](const auto& entry) { return now - entry.second.latest >= RestackBudget::SPAN; });
}

}  // namespace wrenmoor::x11
