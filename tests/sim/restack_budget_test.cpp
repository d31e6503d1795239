#include "platform/x11/panel/restack_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace wrenmoor::x11 {
namespace {

struct Outcome {
  int restacks = 0;            // that went out
  std::vector<double> pauses;  // in seconds, in the order taken
};

// A client that raises its window again `every` seconds after it went below
// the panel, for five minutes or until the eighth pause; each pause the budget
// asks for is taken in full.
Outcome fight(Seconds every) {
  RestackBudget budget;
  Outcome outcome;
  const TimePoint start{};
  for (TimePoint now = start; now - start < Seconds{300} && outcome.pauses.size() < 8;) {
    if (const auto pause = budget.restackAt(now)) {
      outcome.pauses.push_back(pause->count());
      now += *pause;
      budget.resumed(now);
      continue;
    }
    ++outcome.restacks;
    now += every;
  }
  return outcome;
}

// A fight is one at any rate above the budget's: thirty restacks, then a
// pause, doubled each time up to the longest. Below that rate (an application
// mapping its windows one after another, or raising one every 300 ms) nothing
// pauses.
TEST(RestackBudget, PausesDoubleWhileTheFightGoesOnAndNeverComeBelowItsRate) {
  const struct {
    const char* what;
    double every;  // seconds between raises
    std::vector<double> pauses;
    int restacks;
  } cases[] = {
      {"at once", 0.001, {2, 4, 8, 16, 32, 64, 64, 64}, 240},
      {"ten a second", 0.1, {2, 4, 8, 16, 32, 64, 64, 64}, 240},
      {"just above the budget's rate", 0.16, {2, 4, 8, 16, 32, 64, 64, 64}, 240},
      {"four a second", 0.25, {}, 1200},
      {"every 300 ms", 0.3, {}, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = fight(Seconds{c.every});
    EXPECT_EQ(outcome.pauses, c.pauses);
    EXPECT_EQ(outcome.restacks, c.restacks);
  }
}

// A calm after a pause ends the fight: the next one starts over with the first pause.
TEST(RestackBudget, ACalmStartsTheNextFightOver) {
  RestackBudget budget;
  TimePoint now{};
  const auto burst = [&] {
    for (std::size_t i = 0; i < RestackBudget::RESTACKS_PER_SPAN; ++i) ASSERT_FALSE(budget.restackAt(now));
  };
  burst();
  ASSERT_EQ(budget.restackAt(now), RestackBudget::FIRST_PAUSE);
  now += RestackBudget::FIRST_PAUSE;
  budget.resumed(now);
  burst();
  ASSERT_EQ(budget.restackAt(now), 2 * RestackBudget::FIRST_PAUSE);
  now += 2 * RestackBudget::FIRST_PAUSE;
  budget.resumed(now);
  now += RestackBudget::SPAN;
  burst();
  EXPECT_EQ(budget.restackAt(now), RestackBudget::FIRST_PAUSE);
}

// Clients raising their windows at their own rates, each restack wanted at
// once; for each, the pauses it earned (in seconds, in order) over a minute.
std::vector<std::vector<double>> pausesOf(const std::vector<double>& everies) {
  RestackBudgets budgets;
  std::vector<std::vector<double>> pauses(everies.size());
  std::vector<TimePoint> next(everies.size(), TimePoint{});
  const TimePoint end = TimePoint{} + Seconds{60};
  for (;;) {
    const auto soonest = std::min_element(next.begin(), next.end());
    if (*soonest >= end) break;
    const auto client = static_cast<std::size_t>(soonest - next.begin());
    const TimePoint now = *soonest;
    if (const auto pause = budgets.restackAt(ClientId{static_cast<std::uint32_t>(client + 1) << 21}, now)) {
      if (pause->begins) pauses[client].push_back(std::round((pause->ends - now).count() * 1000) / 1000);
      // A client whose windows are left above raises them no more until it is put below again.
      next[client] = pause->ends;
      continue;
    }
    next[client] = now + Seconds{everies[client]};
  }
  return pauses;
}

// A fight earns pauses for the fighting client alone: the others, raising
// their windows now and then or fighting a while later, are counted apart.
TEST(RestackBudgets, AFightPausesTheFightingClientAlone) {
  const struct {
    const char* what;
    std::vector<double> everies;  // seconds between raises, a client each
    std::vector<std::vector<double>> pauses;
  } cases[] = {
      {"a fighter beside an application raising its window every second", {0.02, 1}, {{2, 4, 8, 16, 32}, {}}},
      {"two fighters", {0.02, 0.05}, {{2, 4, 8, 16, 32}, {2, 4, 8, 16, 32}}},
      {"many applications raising their windows four times a second",
       {0.25, 0.25, 0.25, 0.25, 0.25},
       {{}, {}, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pausesOf(c.everies), c.pauses);
  }
}

// A client is followed while its budget differs from a new one's, and no
// longer: however many clients come and go, the count stays with those of the
// latest span, and one that comes back after a calm starts over.
TEST(RestackBudgets, ClientsAreForgottenOnceCalm) {
  RestackBudgets budgets;
  TimePoint now{};
  std::size_t most = 0;
  // A new client every 10 ms for a hundred seconds, each restacked once.
  for (std::uint32_t client = 1; client <= 10000; ++client) {
    ASSERT_FALSE(budgets.restackAt(ClientId{client << 8}, now));
    most = std::max(most, budgets.followed());
    now += Seconds{0.01};
  }
  EXPECT_LE(most, static_cast<std::size_t>(RestackBudget::SPAN / Seconds{0.01}) + 1);

  // A fight, then a calm: the next fight earns the first pause again.
  const ClientId fighter{0x7f000000};
  const auto fight = [&] {
    for (std::size_t i = 0; i < RestackBudget::RESTACKS_PER_SPAN; ++i) ASSERT_FALSE(budgets.restackAt(fighter, now));
  };
  fight();
  const auto first = budgets.restackAt(fighter, now);
  ASSERT_TRUE(first && first->begins);
  EXPECT_DOUBLE_EQ((first->ends - now).count(), RestackBudget::FIRST_PAUSE.count());
  // Asked again during the pause: the same pause, not a new one.
  const auto during = budgets.restackAt(fighter, now + Seconds{1});
  ASSERT_TRUE(during);
  EXPECT_FALSE(during->begins);
  EXPECT_EQ(during->ends, first->ends);
  now = first->ends;
  fight();
  const auto second = budgets.restackAt(fighter, now);
  ASSERT_TRUE(second && second->begins);
  EXPECT_DOUBLE_EQ((second->ends - now).count(), 2 * RestackBudget::FIRST_PAUSE.count());
  now = second->ends + RestackBudget::SPAN;
  ASSERT_FALSE(budgets.restackAt(ClientId{1}, now));
  EXPECT_EQ(budgets.followed(), 1U) << "the calm fighter is still followed";
  fight();
  const auto afterCalm = budgets.restackAt(fighter, now);
  ASSERT_TRUE(afterCalm);
  EXPECT_DOUBLE_EQ((afterCalm->ends - now).count(), RestackBudget::FIRST_PAUSE.count());
}

}  // namespace
}  // namespace wrenmoor::x11
