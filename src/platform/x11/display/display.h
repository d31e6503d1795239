#pragma once

#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <utility>

#include "base/subscription.h"
#include "base/task_queue.h"
#include "platform/posix/loop_thread.h"
#include "platform/x11/display/atoms.h"
#include "platform/x11/display/connection.h"
#include "platform/x11/display/extensions.h"
#include "platform/x11/display/pending_replies.h"

namespace wrenmoor::x11 {

// The display thread and the process's one connection to the X server. Every
// X request of the process is made on this thread, which serves the
// connection's events and answers, timers and posted jobs in one loop; other
// threads hand it work with `post` and hear back through their own queues. A
// server that stops answering can stall only this thread.
class Display {
 public:
  // Main thread, at start-up: connects to the server DISPLAY names, agrees the
  // extensions, interns the atoms, then starts the thread. Nothing, with a
  // reason on stderr, when there is no usable server.
  static std::unique_ptr<Display> open();
  // Stops the thread and joins it; jobs posted and not run are dropped.
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // Any thread. Runs `job` on the display thread, after the jobs posted before.
  void post(std::function<void()> job) { thread_.post(std::move(job)); }
  // Any thread but the display thread. Runs `job` there and waits for what it
  // gives: for start-up, and for a reader that has nothing to do meanwhile.
  template <typename F>
  auto call(F job) -> decltype(job()) {
    return thread_.call(std::move(job));
  }

  // Display thread, for all below.
  bool onThread() const { return thread_.onThread(); }
  const Connection& connection() const { return *connection_; }
  xcb_connection_t* get() const { return connection_->get(); }
  const Extensions& extensions() const { return extensions_; }
  const Atoms& atoms() const { return atoms_; }
  // Answers the display thread does not wait for.
  PendingReplies& replies() { return replies_; }
  // The display thread's own queue: timers and later turns of its loop. Its
  // "main thread" is the display thread (see assertDisplayThread).
  TaskQueue& queue() { return thread_.loop(); }
  const TaskQueue& queue() const { return thread_.loop(); }
  // `handler` sees every event and every error of an unchecked request, in
  // the order they came, until the result is dropped.
  [[nodiscard]] Subscription onEvent(std::function<void(const xcb_generic_event_t&)> handler) {
    return events_.add(std::move(handler));
  }
  // `handler` runs once the connection has broken for good.
  [[nodiscard]] Subscription onBroken(std::function<void()> handler) { return broken_.add(std::move(handler)); }
  // Waits until the server has answered a request sent now, then hands every
  // event it sent before that to the handlers: afterwards, what the server
  // knew when asked is known here too. One round trip.
  void takeQueuedEvents();
  bool broken() const { return connection_->broken(); }

 private:
  Display(std::unique_ptr<EventLoop> loop, std::unique_ptr<Connection> connection, const Extensions& extensions,
          const Atoms& atoms)
      : thread_(std::move(loop)),
        connection_(std::move(connection)),
        extensions_(extensions),
        atoms_(atoms),
        replies_(connection_->get()) {}
  void readEvents();
  void beforeWait();
  void noticeBreak();

  LoopThread thread_;
  std::unique_ptr<Connection> connection_;
  const Extensions extensions_;
  const Atoms atoms_;
  PendingReplies replies_;
  Handlers<const xcb_generic_event_t&> events_;
  Handlers<> broken_;
  Cancellable watch_;
  bool toldBroken_ = false;
};

}  // namespace wrenmoor::x11
