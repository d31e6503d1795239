#include "platform/x11/display/display.h"

#include "base/diagnostics.h"

namespace wrenmoor::x11 {

std::unique_ptr<Display> Display::open() {
  auto loop = EventLoop::create();
  if (!loop) return nullptr;
  auto connection = Connection::open();
  if (!connection) return nullptr;
  const auto extensions = Extensions::negotiate(*connection);
  if (!extensions) return nullptr;
  const auto atoms = Atoms::intern(*connection);
  if (!atoms) return nullptr;
  std::unique_ptr<Display> display(new Display(std::move(loop), std::move(connection), *extensions, *atoms));
  Display* d = display.get();
  // The first jobs of the thread: from then on the connection is its own.
  const bool started = d->thread_.start("display", [d] {
    d->watch_ = d->thread_.loop().watchReadable(d->connection_->fd(), [d] { d->readEvents(); });
    d->thread_.loop().setBeforeWait([d] { d->beforeWait(); });
  });
  if (!started) return nullptr;
  return display;
}

// The thread goes first: it uses everything else.
Display::~Display() { thread_.stop(); }

void Display::readEvents() {
  xcb_connection_t* c = connection_->get();
  // One read of the socket, then what it brought: reading on until it is
  // empty would cost a failed read every time.
  if (const ReplyPtr<xcb_generic_event_t> first{xcb_poll_for_event(c)}) {
    events_(*first);
    while (const ReplyPtr<xcb_generic_event_t> event{xcb_poll_for_queued_event(c)}) events_(*event);
  }
  replies_.deliver();
  noticeBreak();
}

void Display::takeQueuedEvents() {
  xcb_connection_t* c = connection_->get();
  awaitReply(c, xcb_get_input_focus(c), xcb_get_input_focus_reply);
  while (const ReplyPtr<xcb_generic_event_t> event{xcb_poll_for_queued_event(c)}) events_(*event);
}

void Display::beforeWait() {
  // Waiting for a reply, or for room to write, reads events and replies into
  // xcb's queues without leaving the descriptor readable: they are handled
  // before the thread sleeps.
  xcb_connection_t* c = connection_->get();
  bool handled = true;
  while (handled && !connection_->broken()) {
    xcb_flush(c);
    handled = replies_.deliver();
    while (const ReplyPtr<xcb_generic_event_t> event{xcb_poll_for_queued_event(c)}) {
      events_(*event);
      handled = true;
    }
  }
  noticeBreak();
}

void Display::noticeBreak() {
  if (toldBroken_ || !connection_->broken()) return;
  toldBroken_ = true;
  // The descriptor of a broken connection stays readable: stop polling it.
  watch_.cancel();
  diagnose("the connection to the X server broke");
  broken_();
}

}  // namespace wrenmoor::x11
