#pragma once

#include <xcb/xcb.h>

#include <functional>
#include <vector>

#include "platform/posix/event_loop.h"
#include "platform/x11/connection.h"
#include "platform/x11/pending_replies.h"

namespace wrenmoor::x11 {

// Serves the connection from the main loop: hands each event to the handlers,
// flushes requests before the loop sleeps and notices when the connection breaks.
class EventPump {
 public:
  // Main thread. Installs itself in `loop`; both outlive it.
  EventPump(Connection& connection, EventLoop& loop);
  EventPump(const EventPump&) = delete;
  EventPump& operator=(const EventPump&) = delete;

  // Main thread. `handler` sees every event in arrival order, on the main thread.
  // Errors of unchecked requests go to stderr instead.
  void addHandler(std::function<void(const xcb_generic_event_t&)> handler);
  // Main thread. `broken` runs once, on the main thread, when the connection fails.
  void addBrokenHandler(std::function<void()> broken);
  // Main thread. Where answers go that the main thread does not wait for; the
  // pump hands them over as they come.
  PendingReplies& replies() { return replies_; }

 private:
  void readEvents();
  void beforeWait();
  void dispatch(const xcb_generic_event_t& event);
  void noticeBreak();

  Connection& connection_;
  PendingReplies replies_;
  Cancellable watch_;
  bool broken_ = false;
  std::vector<std::function<void(const xcb_generic_event_t&)>> handlers_;
  std::vector<std::function<void()>> brokenHandlers_;
};

}  // namespace wrenmoor::x11
