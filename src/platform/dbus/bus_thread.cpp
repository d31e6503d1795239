#include "platform/dbus/bus_thread.h"

#include <time.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/diagnostics.h"

namespace wrenmoor::dbus {

std::string describe(const sd_bus_error* error, int result) {
  if (error != nullptr && sd_bus_error_is_set(error)) {
    std::string text = error->name != nullptr ? error->name : "an error";
    if (error->message != nullptr) text += std::string(": ") + error->message;
    return text;
  }
  return std::strerror(result < 0 ? -result : result);
}

std::unique_ptr<BusThread> BusThread::open() {
  auto loop = EventLoop::create();
  if (!loop) return nullptr;
  sd_bus* opened = nullptr;
  if (const int r = sd_bus_open_user(&opened); r < 0) {
    diagnose("cannot connect to the session bus: " + describe(nullptr, r));
    return nullptr;
  }
  Bus bus(opened);
  std::unique_ptr<BusThread> thread(new BusThread(std::move(loop), std::move(bus)));
  BusThread* t = thread.get();
  // The first jobs of the thread: from then on the connection is its own.
  const bool started = t->thread_.start("bus", [t] {
    t->watch_ = t->thread_.loop().watchReadable(sd_bus_get_fd(t->bus_.get()), [t] { t->serve(); });
    t->thread_.loop().setBeforeWait([t] { t->serve(); });
  });
  if (!started) return nullptr;
  return thread;
}

// The thread goes first: it uses everything else.
BusThread::~BusThread() { thread_.stop(); }

void BusThread::serve() {
  if (toldClosed_) return;
  sd_bus* bus = bus_.get();
  int r = 0;
  // One message a call: on until none is left.
  while ((r = sd_bus_process(bus, nullptr)) > 0) {
  }
  if (r < 0) return noticeClose(r);
  // Replies and signals are handed out above; what the handlers sent goes now.
  if (const int flushed = sd_bus_flush(bus); flushed < 0) return noticeClose(flushed);
  // A call's own timeout ends it with an error reply, which only a later
  // turn of the loop hands out.
  std::uint64_t due = 0;
  timeout_.cancel();
  if (sd_bus_get_timeout(bus, &due) >= 0 && due != UINT64_MAX) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double nowUs = static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
    const double wait = (static_cast<double>(due) - nowUs) / 1e6;
    timeout_ = thread_.loop().postAfter(Seconds{wait > 0 ? wait : 0}, [this] { serve(); });
  }
}

void BusThread::noticeClose(int result) {
  if (toldClosed_) return;
  toldClosed_ = true;
  watch_.cancel();
  timeout_.cancel();
  diagnose("the connection to the session bus closed: " + describe(nullptr, result));
  closed_();
}

}  // namespace wrenmoor::dbus
