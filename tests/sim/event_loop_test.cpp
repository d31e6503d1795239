// What the real event loop adds to the queue contract: it can be stopped, and
// work made just before it waits is served before it sleeps.

#include "platform/posix/event_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "queue_harness.h"

namespace wrenmoor {
namespace {

using Entries = std::vector<std::string>;

struct StopCase {
  const char* name;
  // Arranges the stop on a loop that a thread of its own starts serving after this.
  std::function<void(EventLoop&, Trace&)> arrange;
  // Done by the test's thread once the loop serves; may stop it from there.
  std::function<void(EventLoop&, Trace&)> whileServing;
  Entries ran;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

const StopCase STOPS[] = {
    {"FromATaskNoLaterTaskBegins",
     [](EventLoop& loop, Trace& trace) {
       loop.post([&] {
         trace.add("stopping");
         loop.stop();
       });
       loop.post(trace.mark("posted before the stop"));
       loop.postAfter(Seconds{0}, trace.mark("due at the stop"));
     },
     [](EventLoop&, Trace&) {}, Entries{"stopping"}},
    // Nothing is due: the loop sleeps without a bound until the stop wakes it.
    {"FromAnotherThreadWhileItSleeps", [](EventLoop& loop, Trace& trace) { loop.post(trace.mark("served")); },
     [](EventLoop& loop, Trace& trace) {
       ASSERT_TRUE(trace.await("served", LOOP_BOUND));
       loop.stop();
     },
     Entries{"served"}},
    {"BeforeItRunsItReturnsAtOnce",
     [](EventLoop& loop, Trace& trace) {
       loop.stop();
       loop.post(trace.mark("posted after the stop"));
     },
     [](EventLoop&, Trace&) {}, Entries{}},
};

class EventLoopStop : public testing::TestWithParam<StopCase> {};

TEST_P(EventLoopStop, RunReturnsAndNothingMoreRuns) {
  LoopThread thread;
  Trace trace;
  GetParam().arrange(thread.loop(), trace);
  thread.start();
  GetParam().whileServing(thread.loop(), trace);
  EXPECT_TRUE(thread.awaitReturn()) << "run() did not return";
  EXPECT_EQ(trace.entries(), GetParam().ran);
}

std::string stopName(const testing::TestParamInfo<StopCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Stops, EventLoopStop, testing::ValuesIn(STOPS), stopName);

// The display thread takes X events that a reply wait queued there; the loop
// must not then sleep on a descriptor that shows nothing new.
TEST(EventLoop, WorkMadeBeforeTheWaitIsServedBeforeTheLoopSleeps) {
  LoopThread thread;
  Trace trace;
  EventLoop& loop = thread.loop();
  int waits = 0;  // serving thread only
  // Nothing was posted, so the wake-up descriptor is quiet; a timer due now
  // wakes nothing either: only the loop's own reckoning serves it.
  loop.setBeforeWait([&] {
    if (++waits > 1) return;
    trace.add("before the first wait");
    loop.postAfter(Seconds{0}, trace.mark("end"));
  });
  thread.start();
  EXPECT_TRUE(trace.await("end", LOOP_BOUND)) << "the loop slept through what was due";
  thread.stopAndJoin();
  EXPECT_EQ(trace.entries(), (Entries{"before the first wait", "end"}));
}

}  // namespace
}  // namespace wrenmoor
