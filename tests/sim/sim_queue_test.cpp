/*
 * Checks the simulated main queue on its manual clock: timers, posted work, posts from other
 * threads, a watched pipe, and the stop that a process exit brings. A task waits until a test
 * turns the queue, with runUntilIdle() for work due now or advance() to move the clock through a
 * span. Trace pairs each task's name with the clock's time as it ran, so one comparison checks
 * order and timing together.
 */
#include "platform/sim/sim_queue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/sim/sim_process.h"

namespace wrenmoor {
namespace {

// What ran, and the clock's time (seconds after the start) when it did.
struct Trace {
  explicit Trace(const SimQueue& q) : queue(q), start(q.now()) {}
  std::function<void()> mark(const std::string& name) {
    // The clock is read when the task runs, not when mark() is called. The closure holds this
    // Trace by pointer, so the Trace must outlive the turning of the queue.
    return [this, name] { ran.emplace_back(name, (queue.now() - start).count()); };
  }
  const SimQueue& queue;
  // Times are counted from here, so expectations do not depend on where the clock begins.
  TimePoint start;
  std::vector<std::pair<std::string, double>> ran;
};

using Ran = std::vector<std::pair<std::string, double>>;

TEST(SimQueue, TimersRunInDueOrderTiesInSchedulingOrderAtTheirDueTime) {
  SimQueue queue;
  Trace trace(queue);
  queue.postAfter(Seconds{2}, trace.mark("late"));
  queue.postAfter(Seconds{1}, trace.mark("tie 1"));
  queue.postAfter(Seconds{1}, [&] {
    // mark() only makes the task; the second pair of parentheses runs it at once, inside this
    // timer.
    trace.mark("tie 2")();
    // Work scheduled inside the span runs in it; posted work before the next timer.
    queue.postAfter(Seconds{0.5}, trace.mark("nested"));
    queue.post(trace.mark("posted"));
  });
  queue.postAfter(Seconds{1}, trace.mark("tie 3"));
  queue.postAfter(Seconds{5}, trace.mark("beyond"));
  queue.post(trace.mark("first"));

  // The end of the span is included: "late", due at exactly 2, runs, and so does "nested",
  // scheduled at 1 for 1 + 0.5 = 1.5. "beyond" stays as the next due timer.
  queue.advance(Seconds{2});
  EXPECT_EQ(trace.ran,
            (Ran{{"first", 0}, {"tie 1", 1}, {"tie 2", 1}, {"posted", 1}, {"tie 3", 1}, {"nested", 1.5}, {"late", 2}}));
  EXPECT_EQ(queue.now() - trace.start, Seconds{2});
  EXPECT_EQ(queue.nextDue(), trace.start + Seconds{5});
}

TEST(SimQueue, RepeatRunsEveryIntervalUntilCancelledEvenFromItsOwnTask) {
  SimQueue queue;
  Trace trace(queue);
  // Declared before it is assigned, so that the task can capture it by reference and cancel its
  // own timer.
  Cancellable tick;
  int ticks = 0;
  tick = queue.repeat(Seconds{0.5}, Seconds{1}, [&] {
    trace.mark("tick")();
    // The ticks fall at 0.5, 1.5 and 2.5; the third cancels, so nothing comes at 3.5 although the
    // clock is sent on by 10 seconds.
    if (++ticks == 3) tick.cancel();
  });
  Cancellable dropped = queue.postAfter(Seconds{1}, trace.mark("dropped"));
  EXPECT_TRUE(dropped.pending());
  dropped.cancel();
  EXPECT_FALSE(dropped.pending());

  queue.advance(Seconds{10});
  EXPECT_EQ(trace.ran, (Ran{{"tick", 0.5}, {"tick", 1.5}, {"tick", 2.5}}));
  EXPECT_FALSE(tick.pending());
  EXPECT_EQ(queue.nextDue(), std::nullopt);
}

TEST(SimQueue, AOneShotTimerIsNoLongerPendingOnceItRan) {
  SimQueue queue;
  // Starts as true, so a task that never ran would fail the test too.
  bool pendingWhileRunning = true;
  Cancellable once;
  once = queue.postAfter(Seconds{0}, [&] { pendingWhileRunning = once.pending(); });
  queue.runUntilIdle();  // due now, so it is not a future timer
  EXPECT_FALSE(pendingWhileRunning);
  EXPECT_FALSE(once.pending());
}

TEST(SimQueue, PostsFromOtherThreadsRunInTheirOrder) {
  SimQueue queue;
  std::vector<int> ran;
  std::thread other([&] {
    for (int i = 0; i < 1000; ++i) queue.post([&ran, i] { ran.push_back(i); });
  });
  // Joined before the queue is turned, so all the posts are in and the vector is touched by one
  // thread at a time.
  other.join();
  EXPECT_TRUE(ran.empty());  // nothing runs until the queue is turned
  queue.runUntilIdle();
  ASSERT_EQ(ran.size(), 1000U);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(ran[i], i);
}

TEST(SimQueue, TheMainThreadIsTheOneThatTurnsTheQueue) {
  SimQueue queue;
  const auto askedFromAnotherThread = [&] {
    bool answer = true;
    std::thread([&] { answer = queue.onQueueThread(); }).join();
    return answer;
  };
  EXPECT_TRUE(queue.onQueueThread());  // the maker, before anyone turned it
  EXPECT_FALSE(askedFromAnotherThread());

  bool mainInTask = false;
  queue.post([&] { mainInTask = queue.onQueueThread(); });
  // This thread becomes the turner; joining it makes its write to mainInTask visible to the check
  // below.
  std::thread([&] { queue.runUntilIdle(); }).join();
  EXPECT_TRUE(mainInTask);
  EXPECT_FALSE(queue.onQueueThread());  // the turner took over
}

TEST(SimQueue, AWrittenPipeBecomesWorkUntilTheWatchIsCancelled) {
  SimQueue queue;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string read;
  Cancellable watch = queue.watchReadable(fds[0], [&] {
    char buffer[16];
    // The pipe is blocking, so a call with nothing written would hang here; the first turn below
    // shows that an empty pipe calls nothing.
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0) read.append(buffer, static_cast<size_t>(n));
  });
  queue.runUntilIdle();
  EXPECT_EQ(read, "");
  ASSERT_EQ(::write(fds[1], "abc", 3), 3);
  queue.runUntilIdle();
  EXPECT_EQ(read, "abc");
  watch.cancel();
  // The watch is gone, so this byte stays in the pipe and the string keeps its old value.
  ASSERT_EQ(::write(fds[1], "d", 1), 1);
  queue.runUntilIdle();
  EXPECT_EQ(read, "abc");
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(SimQueue, NothingRunsAfterTheProcessExited) {
  SimQueue queue;
  SimProcess process(queue);
  std::vector<std::string> ran;
  queue.postAfter(Seconds{1}, [&] {
    ran.push_back("exit");
    // The simulated exit returns to its caller, so the task goes on to post once more; neither
    // that post nor the timer tied at 1 second may run.
    process.exit(3);
    queue.post([&] { ran.push_back("posted after exit"); });
  });
  queue.postAfter(Seconds{1}, [&] { ran.push_back("same time"); });
  queue.postAfter(Seconds{2}, [&] { ran.push_back("later"); });
  const TimePoint start = queue.now();

  queue.advance(Seconds{5});
  EXPECT_EQ(ran, std::vector<std::string>{"exit"});
  EXPECT_EQ(process.exitStatus(), 3);
  EXPECT_EQ(process.exitTime(), start + Seconds{1});
  EXPECT_EQ(queue.now(), start + Seconds{1});  // the clock stops with the process

  process.exit(0);
  EXPECT_EQ(process.exitStatus(), 3);  // the first exit wins
  EXPECT_EQ(process.laterExits(), std::vector<int>{0});
}

TEST(SimQueue, WorkThatNeverEndsFailsInsteadOfHanging) {
  SimQueue queue;
  // Each run posts a copy of itself, so the queue never becomes idle.
  std::function<void()> again = [&] { queue.post(again); };
  queue.post(again);
  EXPECT_THROW(queue.runUntilIdle(), std::runtime_error);
}

}  // namespace
}  // namespace wrenmoor
