#include "platform/posix/posix_process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace wrenmoor {

void PosixProcess::exit(int status) {
  std::fflush(stdout);
  if (beforeExit_) beforeExit_();
  // Other threads may still hold locks and queues: _exit leaves every destructor
  // unrun, so nothing they use is torn down under them.
  _exit(status);
}

pid_t PosixProcess::pid() const { return getpid(); }

pid_t PosixProcess::parentPid() const { return getppid(); }

bool PosixProcess::isAlive(pid_t pid) const { return kill(pid, 0) == 0 || errno == EPERM; }

void PosixProcess::exitWhen(Seconds interval, int status, std::function<bool()> ended) {
  // Runs on the watch thread; only a stop request (the process object going
  // away on an early return from main) ends it otherwise.
  watch_.emplace([this, interval, status, ended = std::move(ended)](const std::stop_token& stop) {
    std::unique_lock lock(sleepLock_);
    for (;;) {
      wake_.wait_for(lock, stop, interval, [] { return false; });
      if (stop.stop_requested()) return;
      // No parent is left to read answers still owed: the end waits for none.
      if (ended()) this->exit(status);
    }
  });
}

}  // namespace wrenmoor
