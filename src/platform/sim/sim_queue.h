#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/task_queue.h"

namespace wrenmoor {

// The main queue on a manual clock. Nothing runs until the test turns the queue
// with runUntilIdle() or advance(); the thread that turns it is the main thread.
// Time moves only in advance(), so timers of seconds run in microseconds and in
// an order fixed by their due times alone.
class SimQueue final : public TaskQueue {
 public:
  // The clock starts at 1000 s, so that no default-made time point can pass for it.
  SimQueue();

  TimePoint now() const override;
  void post(std::function<void()> task) override;
  Cancellable postAfter(Seconds delay, std::function<void()> task) override;
  // `interval` must be positive (a zero interval would never let time move on).
  Cancellable repeat(Seconds first, Seconds interval, std::function<void()> task) override;
  // The fd is polled (without waiting) whenever no posted work and no due timer is left.
  Cancellable watchReadable(int fd, std::function<void()> onReady) override;
  // The thread that made the queue, until a thread turns it; then the one that turned it last.
  bool onQueueThread() const override;

  // Runs posted work, readable fd watches and timers already due, until none is
  // left; the clock does not move. True when it ran anything. Throws
  // std::runtime_error when work keeps coming without end (a task that always
  // reposts itself, an fd never read).
  bool runUntilIdle();
  // Moves the clock forward by `span`: every timer due within it runs in due-time
  // order (ties in scheduling order), with now() equal to its due time, and the
  // work it posts runs before the next timer. Work scheduled inside the span
  // runs in it too. The clock ends at now() + span, or where the queue stopped.
  void advance(Seconds span);
  // When the earliest pending timer is due, if any.
  std::optional<TimePoint> nextDue() const;

  // Nothing more runs after this: the process this queue stands for has ended.
  // Work posted later is dropped.
  void stop();
  bool stopped() const;

 private:
  struct Timer {
    std::shared_ptr<bool> live;
    std::optional<Seconds> interval;              // repeating timers only
    std::shared_ptr<std::function<void()>> task;  // shared by a repeating timer's turns
  };
  struct Watch {
    int fd;
    std::shared_ptr<bool> live;
    std::function<void()> onReady;
  };
  // Due time, then the order of scheduling.
  using TimerKey = std::pair<TimePoint, std::uint64_t>;

  Cancellable schedule(TimePoint due, std::optional<Seconds> interval, std::function<void()> task);
  // Runs the earliest timer if it is due by `limit`; false when none is.
  bool runNextTimer(TimePoint limit);
  bool runPosted();
  bool runReadableWatches();

  // Read from any thread by onQueueThread.
  std::atomic<std::thread::id> mainThread_{std::this_thread::get_id()};
  TimePoint now_;
  std::uint64_t scheduled_ = 0;
  std::map<TimerKey, Timer> timers_;
  std::vector<Watch> watches_;

  // Protects posted_ and stopped_: post() may come from any thread.
  mutable std::mutex postLock_;
  std::deque<std::function<void()>> posted_;
  bool stopped_ = false;
};

}  // namespace wrenmoor
