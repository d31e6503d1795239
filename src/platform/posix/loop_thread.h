#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "platform/posix/event_loop.h"

namespace wrenmoor {

// A thread of its own serving an event loop: for a connection every request
// of which must come from one thread (the X display, the session bus). Other
// threads hand it work with `post` or `call`.
class LoopThread {
 public:
  explicit LoopThread(std::unique_ptr<EventLoop> loop) : loop_(std::move(loop)) {}
  // Stops the thread and joins it.
  ~LoopThread() { stop(); }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  // Main thread, once. Runs `first` as the thread's first job, then serves
  // the loop. Returns false, with a reason on stderr naming the `name`
  // thread, when the thread cannot be started.
  bool start(const std::string& name, std::function<void()> first);
  // Any thread but this one. Makes the thread return once the job it runs,
  // if any, is done, and joins it; jobs posted and not run are dropped.
  // Does nothing after the first time.
  void stop();

  // Any thread. Runs `job` on this thread, after the jobs posted before.
  void post(std::function<void()> job) { loop_->post(std::move(job)); }
  // Any thread but this one. Runs `job` here and waits for what it returns.
  template <typename F>
  auto call(F job) -> decltype(job()) {
    using Result = decltype(job());
    std::packaged_task<Result()> task(std::move(job));
    std::future<Result> result = task.get_future();
    post([&task] { task(); });
    return result.get();
  }

  bool onThread() const { return loop_->onQueueThread(); }
  // This thread, for its timers, descriptors and later turns.
  EventLoop& loop() { return *loop_; }
  const EventLoop& loop() const { return *loop_; }

 private:
  std::unique_ptr<EventLoop> loop_;
  std::thread thread_;
};

}  // namespace wrenmoor
