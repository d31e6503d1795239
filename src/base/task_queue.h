#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace wrenmoor {

using Seconds = std::chrono::duration<double>;
// Seconds on a monotonic clock; only differences mean anything.
using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Seconds>;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
};

// A delayed task or repeating timer that can be stopped before it runs again.
// Copies refer to the same task. An empty handle is not pending.
class Cancellable {
 public:
  Cancellable() = default;
  explicit Cancellable(std::shared_ptr<bool> live) : live_(std::move(live)) {}
  // The queue's own thread. The task will not run (again); idempotent.
  void cancel() {
    if (live_) *live_ = false;
    live_.reset();
  }
  bool pending() const { return live_ && *live_; }

 private:
  std::shared_ptr<bool> live_;
};

// A queue whose tasks run on one thread, in order, one at a time: the stage's
// queue runs on the process's main thread, the X11 display thread serves one of
// its own. "The queue's thread" below is the thread that serves the queue.
class TaskQueue : public Clock {
 public:
  // Any thread. Runs `task` on the queue's thread after the tasks posted before it.
  virtual void post(std::function<void()> task) = 0;
  // The queue's thread. Runs `task` once, `delay` from now, unless cancelled first.
  virtual Cancellable postAfter(Seconds delay, std::function<void()> task) = 0;
  // The queue's thread. Runs `task` first after `first`, then every `interval`, until cancelled.
  virtual Cancellable repeat(Seconds first, Seconds interval, std::function<void()> task) = 0;
  // The queue's thread. Runs `onReady` there whenever `fd` is readable (or has
  // hung up), until cancelled; the caller keeps the fd open meanwhile.
  virtual Cancellable watchReadable(int fd, std::function<void()> onReady) = 0;
  // Any thread. True on the thread that serves the queue, the only one that may
  // touch what the queue's tasks touch.
  virtual bool onQueueThread() const = 0;
};

}  // namespace wrenmoor
