#include "support/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace wrenmoor::e2e {
namespace {

[[noreturn]] void throwErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

std::vector<char*> pointersTo(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Direct system calls: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
void sendSignal(int pidfd, int signal) { syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0); }

}  // namespace

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
  if (status.kind == ExitStatus::Kind::exited) return out << "exit " << status.value;
  return out << "signal " << status.value << " (" << strsignal(status.value) << ")";
}

std::vector<std::string> environmentWith(std::string_view name, const std::optional<std::string>& value) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') continue;
    result.emplace_back(text);
  }
  if (value) result.push_back(std::string(name) + "=" + *value);
  return result;
}

std::vector<std::string> x11OnlyEnvironment(const std::string& display) {
  std::vector<std::string> result;
  for (const std::string& entry : environmentWith("DISPLAY", display))
    if (!entry.starts_with("WAYLAND_DISPLAY=") && !entry.starts_with("DBUS_SESSION_BUS_ADDRESS="))
      result.push_back(entry);
  result.emplace_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/wrenmoor-test-bus");
  return result;
}

UniqueFd memoryFile(const char* name) {
  UniqueFd file(memfd_create(name, MFD_CLOEXEC));
  if (!file) throwErrno(errno, "memfd_create");
  return file;
}

std::string contentsOf(int file) {
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = pread(file, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

// Above any descriptor a test places in a child.
constexpr int FIRST_SPARE_FD = 64;

Child Child::spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                   std::span<const FdPlacement> descriptors) {
  SpawnSetup setup;
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&setup.attributes, &signals);
  // The harness ignores SIGPIPE for itself; the child must not inherit that.
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&setup.attributes, &signals);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // The placements happen one after another in the child, so a source that is
  // also the target of an earlier placement would be overwritten first (fd 3
  // both as a source and as -displayfd's target, say). Placing from copies
  // above every target rules that out; the copies close on exec.
  std::vector<UniqueFd> sources;
  for (const FdPlacement& placement : descriptors) {
    if (placement.parentFd < 0) {
      posix_spawn_file_actions_addclose(&setup.actions, placement.childFd);
      continue;
    }
    const int copy = fcntl(placement.parentFd, F_DUPFD_CLOEXEC, FIRST_SPARE_FD);
    if (copy < 0) throwErrno(errno, "cannot copy a descriptor for " + argv[0]);
    sources.emplace_back(copy);
    posix_spawn_file_actions_adddup2(&setup.actions, copy, placement.childFd);
  }

  const auto arguments = pointersTo(argv);
  const auto variables = pointersTo(environment);
  pid_t pid = 0;
  const int error =
      posix_spawnp(&pid, arguments[0], &setup.actions, &setup.attributes, arguments.data(), variables.data());
  if (error != 0) throwErrno(error, "cannot start " + argv[0]);
  UniqueFd pidfd(openPidfd(pid));
  if (!pidfd) {
    const int openError = errno;
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    throwErrno(openError, "pidfd_open");
  }
  return Child(pid, std::move(pidfd));
}

// A child that cannot be reaped throws out of the destructor, which ends the
// test binary at once: loudly, as a harness fault should.
Child::~Child() {  // NOLINT(bugprone-exception-escape)
  if (pid_ > 0 && running()) kill();
}

void Child::signal(int signal) {
  if (running()) sendSignal(pidfd_.get(), signal);
}

std::optional<ExitStatus> Child::waitUntil(Deadline deadline) {
  if (status_) return status_;
  pollfd exit{.fd = pidfd_.get(), .events = POLLIN, .revents = 0};
  for (;;) {
    const int ready = poll(&exit, 1, pollTimeout(deadline));
    if (ready > 0) return reap();
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throwErrno(errno, "poll");
    if (Clock::now() >= deadline) return std::nullopt;
  }
}

ExitStatus Child::kill() {
  if (status_) return *status_;
  signal(SIGKILL);
  return reap();
}

ExitStatus Child::reap() {
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) throwErrno(errno, "waitpid");
  }
  status_ = WIFSIGNALED(status) ? ExitStatus::signalled(WTERMSIG(status)) : ExitStatus::exited(WEXITSTATUS(status));
  return *status_;
}

}  // namespace wrenmoor::e2e
