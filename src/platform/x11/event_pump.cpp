#include "platform/x11/event_pump.h"

#include <cstdio>

namespace wrenmoor::x11 {

EventPump::EventPump(Connection& connection, EventLoop& loop) : connection_(connection), replies_(connection.get()) {
  watch_ = loop.watchReadable(connection.fd(), [this] { readEvents(); });
  loop.setBeforeWait([this] { beforeWait(); });
}

void EventPump::addHandler(std::function<void(const xcb_generic_event_t&)> handler) {
  handlers_.push_back(std::move(handler));
}

void EventPump::addBrokenHandler(std::function<void()> broken) { brokenHandlers_.push_back(std::move(broken)); }

void EventPump::readEvents() {
  while (const ReplyPtr<xcb_generic_event_t> event{xcb_poll_for_event(connection_.get())}) dispatch(*event);
  replies_.deliver();
  noticeBreak();
}

void EventPump::beforeWait() {
  // Waiting for a reply, or for room to write, reads events and replies into
  // xcb's queues without leaving the descriptor readable: empty them before
  // sleeping.
  bool handled = true;
  while (handled && !connection_.broken()) {
    xcb_flush(connection_.get());
    handled = replies_.deliver();
    while (const ReplyPtr<xcb_generic_event_t> event{xcb_poll_for_queued_event(connection_.get())}) {
      dispatch(*event);
      handled = true;
    }
  }
  noticeBreak();
}

void EventPump::dispatch(const xcb_generic_event_t& event) {
  if (event.response_type == 0) {
    const auto& error = reinterpret_cast<const xcb_generic_error_t&>(event);
    const XError x{error.error_code, error.major_code, error.minor_code, error.resource_id};
    std::fprintf(stderr, "wrenmoor-stage: %s\n", describe(x).c_str());
    return;
  }
  // By index: a handler may add another.
  for (std::size_t i = 0; i < handlers_.size(); ++i) handlers_[i](event);
}

void EventPump::noticeBreak() {
  if (broken_ || !connection_.broken()) return;
  broken_ = true;
  // The descriptor of a broken connection stays readable: stop polling it.
  watch_.cancel();
  std::fprintf(stderr, "wrenmoor-stage: the connection to the X server broke\n");
  for (std::size_t i = 0; i < brokenHandlers_.size(); ++i) brokenHandlers_[i]();
}

}  // namespace wrenmoor::x11
