#include "platform/x11/panel/restack_budget.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace wrenmoor::x11
