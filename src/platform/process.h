#pragma once

#include <sys/types.h>

#include <functional>

#include "base/task_queue.h"

namespace wrenmoor {

// The running process, behind a seam so that tests can watch exits happen.
class Process {
 public:
  virtual ~Process() = default;
  // Ends the process with `status` after flushing what must reach the parent.
  // A real process does not return; a simulated one records the status, stops
  // its queue and returns, so callers must do nothing after it that matters.
  virtual void exit(int status) = 0;
  virtual pid_t pid() const = 0;
  virtual pid_t parentPid() const = 0;
  // True while `pid` names a live process: a signal 0 sent to it succeeds, or
  // fails only because it runs as another user (which proves it is there).
  virtual bool isAlive(pid_t pid) const = 0;
  // Main thread, once. Asks `ended` every `interval`, the first time `interval`
  // from now, and ends the process with `status` when it answers true. A real
  // process asks on a thread of its own, so that nothing the main thread waits
  // for (a stopped X server, a full socket) can keep the process alive: `ended`
  // may then only use what is safe on any thread, such as parentPid and isAlive.
  virtual void exitWhen(Seconds interval, int status, std::function<bool()> ended) = 0;
};

}  // namespace wrenmoor
