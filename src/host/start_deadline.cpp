#include "host/start_deadline.h"

#include <unistd.h>

#include "base/diagnostics.h"

namespace wrenmoor {
namespace {

constexpr int EXIT_NO_SCREEN = 3;

}  // namespace

StartDeadline::StartDeadline(EventWriter& out, std::chrono::milliseconds bound)
    : thread_([this, &out, bound] { watch(out, bound); }) {}

StartDeadline::~StartDeadline() {
  {
    const std::lock_guard lock(lock_);
    started_ = true;
  }
  ended_.notify_one();
  thread_.join();
}

// On the deadline's own thread.
void StartDeadline::watch(EventWriter& out, std::chrono::milliseconds bound) {
  std::unique_lock lock(lock_);
  if (ended_.wait_for(lock, bound, [this] { return started_; })) return;
  // "ready" may have gone out just now: then the start is done, whatever is left of it.
  if (!out.sayFirst(Event("failed").with("why", "no-screen"))) return;
  diagnose("the desktop (its X server or compositor) did not let the program start in " +
           std::to_string(bound.count()) + " ms");
  _exit(EXIT_NO_SCREEN);
}

}  // namespace wrenmoor
