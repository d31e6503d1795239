#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <memory>

#include "base/subscription.h"
#include "base/task_queue.h"
#include "platform/dbus/bus.h"
#include "platform/posix/loop_thread.h"

namespace wrenmoor::dbus {

// The bus thread and the process's one connection to the session bus, as the
// display thread owns the X connection: every call, reply and signal of the
// process goes through this thread, which serves the connection, timers and
// posted jobs in one loop. Other threads hand it work with `post` and hear
// back through their own queues. A peer that stops answering stalls only this
// thread.
class BusThread {
 public:
  // Main thread, at start-up: connects to the session bus (as
  // DBUS_SESSION_BUS_ADDRESS or XDG_RUNTIME_DIR say) and starts the thread.
  // Returns null, with a reason on stderr, when there is no bus to reach.
  static std::unique_ptr<BusThread> open();
  // Stops the thread and joins it; jobs posted and not run are dropped.
  ~BusThread();
  BusThread(const BusThread&) = delete;
  BusThread& operator=(const BusThread&) = delete;

  // Any thread. Runs `job` on the bus thread, after the jobs posted before.
  void post(std::function<void()> job) { thread_.post(std::move(job)); }
  // Any thread but the bus thread. Runs `job` there and waits for what it gives.
  template <typename F>
  auto call(F job) -> decltype(job()) {
    return thread_.call(std::move(job));
  }

  // Bus thread, for all below.
  bool onThread() const { return thread_.onThread(); }
  sd_bus* bus() const { return bus_.get(); }
  // The bus thread's own queue: timers and later turns of its loop.
  TaskQueue& queue() { return thread_.loop(); }
  // `handler` runs once the connection has closed for good (the bus went away).
  [[nodiscard]] Subscription onClosed(std::function<void()> handler) { return closed_.add(std::move(handler)); }
  bool closed() const { return toldClosed_; }

 private:
  BusThread(std::unique_ptr<EventLoop> loop, Bus bus) : thread_(std::move(loop)), bus_(std::move(bus)) {}
  // Dispatches every message read and every reply due, and writes what waits.
  void serve();
  void noticeClose(int result);

  LoopThread thread_;
  Bus bus_;
  Handlers<> closed_;
  Cancellable watch_;
  Cancellable timeout_;
  bool toldClosed_ = false;
};

}  // namespace wrenmoor::dbus
