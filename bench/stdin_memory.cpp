// The built wrenmoor-stage on a private Xvfb, fed through its stdin pipe as a
// parent would feed it:
//  1. input that never ends a line: its resident memory (VmRSS sampled from
//     /proc every 2 ms, and the kernel's high-water mark VmHWM) while a whole
//     gibibyte without a line feed goes in, against the figure at "ready", and
//     the time the program took to read it all;
//  2. small "pointer" lines while the stage plays (--fake, panel on screen):
//     lines a second from the first byte written to the answer of a "shot"
//     written after the last of them.
//
// usage: stdin_memory [MiB without a line feed [pointer lines]]   (default 1024, 200000)
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/handles.h"
#include "support/child.h"
#include "support/deadline.h"
#include "support/outputs.h"
#include "support/unique_fd.h"

namespace {

using wrenmoor::Free;
using wrenmoor::e2e::Child;
using wrenmoor::e2e::Clock;
using wrenmoor::e2e::Deadline;
using wrenmoor::e2e::environmentWith;
using wrenmoor::e2e::FdPlacement;
using wrenmoor::e2e::pollTimeout;
using wrenmoor::e2e::UniqueFd;
using wrenmoor::e2e::within;
using wrenmoor::e2e::x11OnlyEnvironment;
using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

constexpr std::size_t MI_B = std::size_t{1024} * 1024;
constexpr std::size_t WRITE_SIZE = 4 * MI_B;
constexpr auto SAMPLE_EVERY = 2ms;
constexpr auto WAIT_LIMIT = 30s;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "stdin_memory: %s\n", what.c_str());
  std::exit(1);
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe makePipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) fail(std::string("pipe2: ") + std::strerror(errno));
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Reads from `fd` until `text` holds a line feed; false at its end or the deadline.
bool readLine(int fd, std::string& text, Deadline deadline) {
  while (text.find('\n') == std::string::npos) {
    pollfd readable{fd, POLLIN, 0};
    const int ready = poll(&readable, 1, pollTimeout(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// The next line of `fd`, kept across calls in `buffered`; fails the bench when none comes.
std::string nextLine(int fd, std::string& buffered, const char* waitingFor) {
  if (!readLine(fd, buffered, within(WAIT_LIMIT))) fail(std::string("no ") + waitingFor + " from wrenmoor-stage");
  const std::size_t end = buffered.find('\n');
  std::string line = buffered.substr(0, end);
  buffered.erase(0, end + 1);
  return line;
}

class PrivateXvfb {
 public:
  PrivateXvfb() {
    Pipe number = makePipe();
    const UniqueFd quiet(open("/dev/null", O_WRONLY | O_CLOEXEC));
    // The display descriptor goes last: no placement may overwrite a source still to come.
    const FdPlacement descriptors[] = {{quiet.get(), 1}, {quiet.get(), 2}, {number.write.get(), 3}};
    server_.emplace(
        Child::spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
                     environmentWith("DISPLAY", std::nullopt), descriptors));
    number.write.reset();
    std::string text;
    if (!readLine(number.read.get(), text, within(15s))) fail("Xvfb did not report its display");
    display_ = ":" + text.substr(0, text.find('\n'));
  }
  ~PrivateXvfb() {
    server_->signal(SIGTERM);
    if (!server_->waitUntil(within(5s))) server_->kill();
  }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;
  const std::string& display() const { return display_; }

 private:
  std::optional<Child> server_;
  std::string display_;
};

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM").
long statusKiB(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(status, line);)
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  fail(std::string("no ") + field + " for wrenmoor-stage");
}

// Bytes written to the pipe `writer` that its reader has not read yet.
int unread(int writer) {
  int count = 0;
  if (ioctl(writer, FIONREAD, &count) != 0) fail(std::string("FIONREAD: ") + std::strerror(errno));
  return count;
}

class Stage {
 public:
  Stage(const std::string& display, std::uint32_t output) {
    Pipe in = makePipe();
    Pipe out = makePipe();
    const FdPlacement descriptors[] = {{in.read.get(), 0}, {out.write.get(), 1}};
    child_.emplace(Child::spawn({WRENMOOR_STAGE_BINARY, std::to_string(output), std::to_string(getpid()), "--fake"},
                                x11OnlyEnvironment(display), descriptors));
    stdin_ = std::move(in.write);
    stdout_ = std::move(out.read);
    fcntl(stdin_.get(), F_SETFL, fcntl(stdin_.get(), F_GETFL) | O_NONBLOCK);
  }
  ~Stage() {
    stdin_.reset();  // the end of its input ends it
    if (!child_->waitUntil(within(5s))) child_->kill();
  }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  pid_t pid() const { return child_->pid(); }
  std::string nextLine(const char* waitingFor) { return ::nextLine(stdout_.get(), buffered_, waitingFor); }

  // Writes `bytes` whole; between writes, and while the pipe is full, calls
  // `whileWriting` at least every SAMPLE_EVERY.
  template <typename Sampler>
  void write(std::string_view bytes, Sampler&& whileWriting) {
    const Deadline deadline = within(WAIT_LIMIT * 10);
    while (!bytes.empty()) {
      const ssize_t n = ::write(stdin_.get(), bytes.data(), std::min(bytes.size(), WRITE_SIZE));
      if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
      if (n < 0 && errno != EAGAIN && errno != EINTR) fail(std::string("writing: ") + std::strerror(errno));
      whileWriting();
      if (n < 0 && errno == EAGAIN) {
        pollfd writable{stdin_.get(), POLLOUT, 0};
        poll(&writable, 1, static_cast<int>(std::chrono::milliseconds(SAMPLE_EVERY).count()));
      }
      if (Clock::now() > deadline) fail("wrenmoor-stage stopped reading its input");
    }
  }
  void write(std::string_view bytes) {
    write(bytes, [] {});
  }

  // Waits until the program has read everything written, calling `whileWaiting` meanwhile.
  template <typename Sampler>
  void awaitDrained(Sampler&& whileWaiting) {
    const Deadline deadline = within(WAIT_LIMIT);
    while (unread(stdin_.get()) > 0) {
      whileWaiting();
      if (Clock::now() > deadline) fail("wrenmoor-stage stopped reading its input");
      std::this_thread::sleep_for(SAMPLE_EVERY);
    }
  }

 private:
  std::optional<Child> child_;
  UniqueFd stdin_;
  UniqueFd stdout_;
  std::string buffered_;
};

void expectEvent(const std::string& line, const char* name) {
  if (line.find(std::string("\"e\":\"") + name + "\"") == std::string::npos)
    fail(std::string("expected \"") + name + "\", got " + line);
}

void unendingInput(Stage& stage, std::size_t mib) {
  expectEvent(stage.nextLine("\"ready\""), "ready");
  const long baseline = statusKiB(stage.pid(), "VmRSS");
  const long hwmAtReady = statusKiB(stage.pid(), "VmHWM");
  long peak = baseline;
  long samples = 0;
  auto lastSample = Clock::now();
  const auto sample = [&] {
    if (Clock::now() - lastSample < SAMPLE_EVERY) return;
    lastSample = Clock::now();
    peak = std::max(peak, statusKiB(stage.pid(), "VmRSS"));
    ++samples;
  };

  const std::string block(WRITE_SIZE, 'a');
  const auto start = Clock::now();
  for (std::size_t left = mib * MI_B; left > 0; left -= std::min(left, block.size()))
    stage.write(std::string_view(block).substr(0, left), sample);
  stage.awaitDrained(sample);
  const Seconds took = Clock::now() - start;
  const long after = statusKiB(stage.pid(), "VmRSS");
  peak = std::max(peak, after);
  const long hwmAtEnd = statusKiB(stage.pid(), "VmHWM");

  // The unfinished line ends; a command after it must still be answered.
  stage.write("\n{\"t\":\"shot\",\"path\":\"probe\"}\n");
  const std::string answer = stage.nextLine("answer to the shot after the input");
  expectEvent(answer, "shot");

  std::printf("%zu MiB without a line feed, written %zu KiB at a time\n", mib, WRITE_SIZE / 1024);
  std::printf("  %-44s %8.2f s  (%.0f MiB/s)\n", "time until the program had read it all", took.count(),
              static_cast<double>(mib) / took.count());
  std::printf("  %-44s %8ld KiB\n", "VmRSS at \"ready\" (baseline)", baseline);
  std::printf("  %-44s %8ld KiB  (%ld samples)\n", "VmRSS peak while fed", peak, samples);
  std::printf("  %-44s %8ld KiB\n", "peak above baseline", peak - baseline);
  std::printf("  %-44s %8ld KiB\n", "VmRSS after it had read it all", after);
  std::printf("  %-44s %8ld KiB -> %ld KiB\n", "VmHWM at \"ready\" -> at the end", hwmAtReady, hwmAtEnd);
  std::printf("  %-44s %s\n", "answer to a shot written after it", answer.c_str());
}

void pointerLines(Stage& stage, long count) {
  stage.write("{\"t\":\"stage\",\"pic\":{\"x\":100,\"y\":80,\"width\":800,\"height\":500}}\n");
  expectEvent(stage.nextLine("\"playing\""), "playing");

  std::string lines;
  for (long i = 0; i < count; ++i) {
    lines += "{\"t\":\"pointer\",\"on\":true,\"x\":" + std::to_string(100 + i % 800) +
             ",\"y\":" + std::to_string(80 + (i / 800) % 500) + "}\n";
  }
  const auto start = Clock::now();
  stage.write(lines);
  stage.write("{\"t\":\"shot\",\"path\":\"end\"}\n");
  expectEvent(stage.nextLine("answer to the shot after the pointer lines"), "shot");
  const Seconds took = Clock::now() - start;
  std::printf("%ld \"pointer\" lines (%.1f MiB), stage playing with the panel on screen\n", count,
              static_cast<double>(lines.size()) / MI_B);
  std::printf("  %-44s %8.3f s\n", "first byte written to the shot's answer", took.count());
  std::printf("  %-44s %8.0f lines/s\n", "throughput", static_cast<double>(count) / took.count());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const long pointers = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 200000;
  // A program that stops reading must fail the bench's writes, not end it.
  signal(SIGPIPE, SIG_IGN);
  const PrivateXvfb server;
  const std::uint32_t output = wrenmoor::e2e::activeOutput(wrenmoor::e2e::XConnection(server.display())).output;
  Stage stage(server.display(), output);
  unendingInput(stage, mib);
  pointerLines(stage, pointers);
}
