#pragma once

#include "platform/process.h"

namespace wrenmoor::x11 {

// This process, ended without running static destructors while other threads run on.
class PosixProcess final : public Process {
 public:
  // Any thread. Flushes standard output, then ends the process with `status`.
  [[noreturn]] void exit(int status) override;
  void setBeforeExit(std::function<void()> last) override { beforeExit_ = std::move(last); }
  pid_t pid() const override;
  pid_t parentPid() const override;
  bool canSignal(pid_t pid) const override;

 private:
  std::function<void()> beforeExit_;
};

}  // namespace wrenmoor::x11
