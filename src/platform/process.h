#pragma once

#include <sys/types.h>

#include <functional>

namespace wrenmoor {

// The running process, behind a seam so that tests can watch exits happen.
class Process {
 public:
  virtual ~Process() = default;
  // Ends the process with `status` after flushing what must reach the parent.
  // A real process does not return; a simulated one records the status, stops
  // its queue and returns, so callers must do nothing after it that matters.
  virtual void exit(int status) = 0;
  // Main thread. `last` runs within `exit` before the process ends, on the
  // thread that calls it (to let answers still being made out first).
  virtual void setBeforeExit(std::function<void()> last) = 0;
  virtual pid_t pid() const = 0;
  virtual pid_t parentPid() const = 0;
  // True when a signal could be sent to `pid` (kill with signal 0 succeeds).
  virtual bool canSignal(pid_t pid) const = 0;
};

}  // namespace wrenmoor
