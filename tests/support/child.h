#pragma once

#include <sys/types.h>

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/deadline.h"
#include "support/unique_fd.h"

namespace wrenmoor::e2e {

// How a child process ended.
struct ExitStatus {
  enum class Kind { exited, signalled };
  Kind kind = Kind::exited;
  int value = 0;  // the exit code, or the signal number

  static ExitStatus exited(int code) { return {Kind::exited, code}; }
  static ExitStatus signalled(int signal) { return {Kind::signalled, signal}; }
  bool operator==(const ExitStatus&) const = default;
};

// "exit 2" or "signal 9 (Killed)", for test messages.
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

// A descriptor of the parent that the child gets under the number `childFd`;
// a `parentFd` of -1 leaves `childFd` closed in the child.
struct FdPlacement {
  int parentFd;
  int childFd;
};

// This process's environment with `name` removed, then set to `value` when given.
std::vector<std::string> environmentWith(std::string_view name, const std::optional<std::string>& value);
// This process's environment for a program that is to find the X server
// `display` and no other desktop: DISPLAY set, WAYLAND_DISPLAY removed, and
// the session bus unreachable.
std::vector<std::string> x11OnlyEnvironment(const std::string& display);

// An anonymous in-memory file, e.g. to take a child's stderr without a reader.
UniqueFd memoryFile(const char* name);
// Everything written to `file` so far.
std::string contentsOf(int file);

// A started process. Dropping it kills (SIGKILL) and reaps it if it still runs.
class Child {
 public:
  // Starts `argv[0]` (searched in PATH when it holds no slash) with exactly
  // `environment` and the given descriptors; every other descriptor of the caller
  // must be close-on-exec. Signal dispositions and the signal mask start at their
  // defaults. Throws std::system_error when the program cannot be started.
  static Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                     std::span<const FdPlacement> descriptors);

  Child(Child&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), pidfd_(std::move(other.pidfd_)), status_(other.status_) {}
  Child& operator=(Child&&) = delete;
  ~Child();  // NOLINT(bugprone-exception-escape): see child.cpp

  pid_t pid() const { return pid_; }
  // Whether the child has not been reaped yet.
  bool running() const { return !status_.has_value(); }
  // A descriptor that polls readable once the child has ended.
  int exitFd() const { return pidfd_.get(); }
  // Sends `signal` while the child has not been reaped; a reaped child gets nothing.
  void signal(int signal);
  // Reaps the child if it ends by `deadline`; nothing when it still runs then.
  std::optional<ExitStatus> waitUntil(Deadline deadline);
  // Kills the child with SIGKILL unless it has ended, and reaps it.
  ExitStatus kill();

 private:
  Child(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  ExitStatus reap();

  pid_t pid_;
  UniqueFd pidfd_;
  std::optional<ExitStatus> status_;
};

}  // namespace wrenmoor::e2e
