// Start-up cost of wrenmoor-stage on a private Xvfb: the time from spawning the
// process to reading its "ready" line, and its resident memory at that moment,
// beside the time xdpyinfo takes from spawn to exit against the same server.
// Runs alternate between the two so that both see the same machine load.
//
// usage: startup_bench [runs]   (default 30, after 3 warm-up runs of each)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/handles.h"
#include "support/outputs.h"

extern char** environ;

namespace {

using wrenmoor::Free;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int WARM_UP_RUNS = 3;
constexpr std::chrono::seconds WAIT_LIMIT{10};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "startup_bench: %s\n", what.c_str());
  std::exit(1);
}

// Sole owner of a descriptor, with -1 standing for none. Declaring the move constructor removes
// copying, so no descriptor is closed twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    // Marks it as closed, so that a later reset or the destructor does not close a number the
    // system may have reused.
    fd_ = -1;
  }

 private:
  int fd_;
};

struct Pipe {
  Fd read;
  Fd write;
};

Pipe makePipe() {
  int ends[2];
  // With close-on-exec a child keeps only the ends placed for it by dup2. A stray write end
  // inherited by another child would hide the end of file from the reader.
  if (pipe2(ends, O_CLOEXEC) != 0) fail(std::string("pipe2: ") + std::strerror(errno));
  return {Fd(ends[0]), Fd(ends[1])};
}

std::vector<std::string> environmentWithDisplay(const std::string& display) {
  std::vector<std::string> env;
  // Any inherited DISPLAY is left out, so that the entry appended below is the only one.
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::strncmp(*entry, "DISPLAY=", 8) != 0) env.emplace_back(*entry);
  env.push_back("DISPLAY=" + display);
  return env;
}

// Spawns `argv` with `environment`; `placements` are (parent fd, child fd) pairs.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            const std::vector<std::pair<int, int>>& placements) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order given. The duplicates do not inherit close-on-exec,
  // so they survive into the new program.
  for (const auto& [from, to] : placements) posix_spawn_file_actions_adddup2(&actions, from, to);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The pointers borrow from the strings in `argv`, which outlive the call. The cast is needed
  // because posix_spawnp takes non-const pointers.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  env.reserve(environment.size() + 1);
  for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = 0;
  // Searches PATH for the program, and returns the error number instead of setting errno.
  const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) fail("cannot start " + argv[0] + ": " + std::strerror(error));
  return pid;
}

// Reads from `fd` until `text` holds a line feed; false at end of file or after WAIT_LIMIT.
bool readLine(int fd, std::string& text) {
  // One deadline covers the whole line, so input trickling in a few bytes at a time cannot extend
  // the wait.
  const auto deadline = Clock::now() + WAIT_LIMIT;
  while (text.find('\n') == std::string::npos) {
    pollfd readable{fd, POLLIN, 0};
    // Rounded up, so that a remaining 0.4 ms still polls for 1 ms and zero means that the deadline
    // has really passed.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    if (poll(&readable, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // End of file comes once every write end is closed, so a child that dies early is noticed
    // before the limit, provided the caller closed its own copy.
    if (n == 0) return false;
    // Bytes after the line feed may be appended too; callers that want just the line must cut it.
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

struct Ended {
  int status = 0;
  double cpuMs = 0;  // user + system time of the whole process
};

// Reaps the child. wait4 is used because it also reports the resource usage of this one process; a
// wait interrupted by a signal is repeated.
Ended waitFor(pid_t pid) {
  Ended ended;
  rusage usage{};
  while (wait4(pid, &ended.status, 0, &usage) < 0 && errno == EINTR) {
  }
  // For example, 1 s and 250000 µs become 1250 ms.
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  ended.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
  return ended;
}

class PrivateXvfb {
 public:
  PrivateXvfb() {
    Pipe number = makePipe();
    const Fd quiet(open("/dev/null", O_WRONLY | O_CLOEXEC));
    // With -displayfd the server picks a free display number and writes it to descriptor 3 when it
    // accepts clients. -noreset keeps it from resetting each time the last client of a run
    // disconnects.
    pid_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
                 environmentWithDisplay(""), {{number.write.get(), 3}, {quiet.get(), 1}, {quiet.get(), 2}});
    // Drops the parent's copy, so that readLine sees the end of file if Xvfb exits without
    // reporting.
    number.write.reset();
    std::string text;
    if (!readLine(number.read.get(), text)) fail("Xvfb did not report its display");
    // "99" and a line feed become ":99".
    display_ = ":" + text.substr(0, text.find('\n'));
  }
  ~PrivateXvfb() {
    kill(pid_, SIGTERM);
    // Waits for the server to be gone, which also leaves no zombie behind.
    waitFor(pid_);
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

std::optional<long> residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // In a line such as "VmRSS:   5120 kB", strtol starts after the six characters of the prefix,
  // skips the blanks and stops at the unit, giving 5120.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return std::nullopt;
}

struct StageRun {
  double ms;
  double cpuMs;
  long rssKiB;
};

struct ToolRun {
  double ms;
  double cpuMs;
};

StageRun runStage(const std::vector<std::string>& env, std::uint32_t output) {
  Pipe in = makePipe();
  Pipe out = makePipe();
  // The pipes already exist here, so the time covers the spawn and the program's own start-up.
  const auto start = Clock::now();
  const pid_t pid = spawn({WRENMOOR_STAGE_BINARY, std::to_string(output), std::to_string(getpid())}, env,
                          {{in.read.get(), 0}, {out.write.get(), 1}});
  // Without closing this copy, a program that died silently would be noticed only after
  // WAIT_LIMIT.
  out.write.reset();
  in.read.reset();
  std::string line;
  if (!readLine(out.read.get(), line)) fail("wrenmoor-stage did not say anything; its first line: " + line);
  // Taken before the checks and the /proc read, so that they do not count.
  const double ms = Millis(Clock::now() - start).count();
  if (line.find("\"ready\"") == std::string::npos) fail("wrenmoor-stage answered " + line);
  // Must be read while in.write is still open: closing it makes the program exit, and its memory
  // figure would go with it.
  const auto rss = residentKiB(pid);
  if (!rss) fail("no VmRSS for wrenmoor-stage");
  in.write.reset();  // the end of its input ends it
  // The wait returns only after the program has ended, so the CPU time includes its shutdown,
  // unlike `ms`.
  return {ms, waitFor(pid).cpuMs, *rss};
}

ToolRun runXdpyinfo(const std::vector<std::string>& env) {
  // The output is discarded, so xdpyinfo never blocks on a full pipe that nobody reads.
  const Fd quiet(open("/dev/null", O_WRONLY | O_CLOEXEC));
  const auto start = Clock::now();
  const pid_t pid = spawn({"xdpyinfo"}, env, {{quiet.get(), 1}});
  const Ended ended = waitFor(pid);
  const double ms = Millis(Clock::now() - start).count();
  if (!WIFEXITED(ended.status) || WEXITSTATUS(ended.status) != 0) fail("xdpyinfo failed");
  return {ms, ended.cpuMs};
}

struct Summary {
  double median, min, max;
};

// Needs at least one value, since front() and back() are undefined on an empty vector; main
// ensures this by doing at least one counted run.
Summary summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const PrivateXvfb server;
  const auto env = environmentWithDisplay(server.display());
  const std::uint32_t output = wrenmoor::e2e::activeOutput(wrenmoor::e2e::XConnection(server.display())).output;

  std::vector<double> stageMs, stageCpuMs, xdpyinfoMs, xdpyinfoCpuMs, rssMiB;
  // With the default 30 runs this loops 33 times, and the first three results of both programs are
  // thrown away.
  for (int i = 0; i < WARM_UP_RUNS + runs; ++i) {
    const StageRun stage = runStage(env, output);
    const ToolRun xdpyinfo = runXdpyinfo(env);
    if (i < WARM_UP_RUNS) continue;
    stageMs.push_back(stage.ms);
    stageCpuMs.push_back(stage.cpuMs);
    xdpyinfoMs.push_back(xdpyinfo.ms);
    xdpyinfoCpuMs.push_back(xdpyinfo.cpuMs);
    rssMiB.push_back(static_cast<double>(stage.rssKiB) / 1024);
  }

  const auto row = [](const char* what, const std::vector<double>& values) {
    const Summary s = summarise(values);
    std::printf("%-40s %9.2f %9.2f %9.2f\n", what, s.median, s.min, s.max);
  };
  std::printf("%d runs each on Xvfb %s (1280x800x24)\n\n", runs, server.display().c_str());
  std::printf("%-40s %9s %9s %9s\n", "", "median", "min", "max");
  row("wrenmoor-stage: spawn to \"ready\" (ms)", stageMs);
  row("xdpyinfo: spawn to exit (ms)", xdpyinfoMs);
  // Medians of 12 ms and 6 ms would print 2.00; a single slow run hardly moves it.
  std::printf("%-40s %9.2f\n", "ratio of the medians", summarise(stageMs).median / summarise(xdpyinfoMs).median);
  // CPU time does not count the waits for a busy machine, so it stays comparable under load.
  row("wrenmoor-stage: CPU, whole run (ms)", stageCpuMs);
  row("xdpyinfo: CPU, whole run (ms)", xdpyinfoCpuMs);
  row("wrenmoor-stage: VmRSS at \"ready\" (MiB)", rssMiB);
}
