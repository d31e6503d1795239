#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/process.h"

namespace wrenmoor {

// This process, ended without running static destructors while other threads run on.
class PosixProcess final : public Process {
 public:
  // Main thread, before anything can end the process: `hook` runs first
  // whenever exit() ends it, on the thread that calls exit().
  void setBeforeExit(std::function<void()> hook) { beforeExit_ = std::move(hook); }
  // Any thread. Flushes standard output, then ends the process with `status`.
  [[noreturn]] void exit(int status) override;
  pid_t pid() const override;
  pid_t parentPid() const override;
  bool isAlive(pid_t pid) const override;
  // Asks on a watch thread of its own, which never touches X or an event loop:
  // the main thread may be stuck writing to a stopped X server, and the parent
  // must still be able to end the process by going away.
  void exitWhen(Seconds interval, int status, std::function<bool()> ended) override;

 private:
  // Protects nothing but the watch thread's sleep, which a stop request cuts short.
  std::mutex sleepLock_;
  std::condition_variable_any wake_;
  std::optional<std::jthread> watch_;
  std::function<void()> beforeExit_;  // set once, before any other thread may read it
};

}  // namespace wrenmoor
