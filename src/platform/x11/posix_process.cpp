#include "platform/x11/posix_process.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace wrenmoor::x11 {

void PosixProcess::exit(int status) {
  if (beforeExit_) beforeExit_();
  // Other threads may still hold locks and queues: _exit leaves every destructor
  // unrun, so nothing they use is torn down under them.
  std::fflush(stdout);
  _exit(status);
}

pid_t PosixProcess::pid() const { return getpid(); }

pid_t PosixProcess::parentPid() const { return getppid(); }

bool PosixProcess::canSignal(pid_t pid) const { return kill(pid, 0) == 0; }

}  // namespace wrenmoor::x11
