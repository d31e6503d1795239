#pragma once

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/task_queue.h"

namespace wrenmoor {

// A queue and the loop that serves it on one thread: posted tasks in FIFO
// order, timers on the steady clock, and readable descriptors, all waited for
// in one poll(). Other threads wake the loop through an eventfd. The process's
// main thread serves one; a thread that owns a connection may serve another.
// "Serving thread" below is the thread inside run(), the queue's thread of
// TaskQueue.
class EventLoop final : public TaskQueue {
 public:
  // Returns null, with a reason on stderr, when the wake-up descriptor cannot be made.
  static std::unique_ptr<EventLoop> create();
  // Not while a thread is inside run(): stop it and let run() return first.
  ~EventLoop() override;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  TimePoint now() const override;
  void post(std::function<void()> task) override;
  Cancellable postAfter(Seconds delay, std::function<void()> task) override;
  Cancellable repeat(Seconds first, Seconds interval, std::function<void()> task) override;
  Cancellable watchReadable(int fd, std::function<void()> onReady) override;
  // The thread that made the loop, until run() starts; then the one serving it.
  bool onQueueThread() const override;

  // Serving thread, or before run(). `prepare` runs right before each wait,
  // after the ready work ran; what it posts or schedules is served before the
  // loop sleeps.
  void setBeforeWait(std::function<void()> prepare);
  // Serves the loop on the calling thread until stop(); returns at once when
  // stopped already. A loop that is never stopped serves until the process exits.
  void run();
  // Any thread. Makes run() return once the task it is running, if any, is
  // done; no task begins after that. Tasks still queued are dropped with the loop.
  void stop();

 private:
  // The task is the timer's own: it goes, with what it holds, as the timer
  // does, whoever keeps the Cancellable.
  struct Timer {
    TimePoint due;
    std::uint64_t order;  // keeps timers that fall due together in the order they were made
    std::optional<Seconds> interval;
    std::shared_ptr<bool> live;
    std::function<void()> task;
  };
  struct LaterFirst {
    bool operator()(const Timer& a, const Timer& b) const { return a.due != b.due ? a.due > b.due : a.order > b.order; }
  };
  struct Watch {
    int fd;
    std::shared_ptr<bool> live;
    std::shared_ptr<std::function<void()>> onReady;
  };

  explicit EventLoop(int wakeFd) : wakeFd_(wakeFd) {}
  Cancellable schedule(Seconds first, std::optional<Seconds> interval, std::function<void()> task);
  void wake();
  bool stopped() const { return stopped_.load(); }
  void runPosted();
  void runDueTimers();
  void pushTimer(Timer timer);
  Timer popTimer();
  bool hasPosted();
  int waitMilliseconds();
  void wait();

  const int wakeFd_;
  // Read from any thread by onQueueThread.
  std::atomic<std::thread::id> servingThread_{std::this_thread::get_id()};
  // Set by stop() from any thread; read by the serving thread between tasks.
  std::atomic<bool> stopped_{false};
  // Protects posted_, which any thread may add to.
  std::mutex postedLock_;
  std::vector<std::function<void()>> posted_;
  // Serving thread only: the batch being run, and the descriptors of a wait.
  std::vector<std::function<void()>> running_;
  std::vector<pollfd> polled_;

  // A heap (std::push_heap with LaterFirst): the next due in front, and a
  // timer taken out is moved, task and all, not copied.
  std::vector<Timer> timers_;
  std::vector<Timer> due_;  // the timers one turn runs; kept for its storage
  std::uint64_t timersMade_ = 0;
  std::vector<Watch> watches_;
  std::function<void()> beforeWait_;
};

}  // namespace wrenmoor
