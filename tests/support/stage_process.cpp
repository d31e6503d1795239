#include "support/stage_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace wrenmoor::e2e {
namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe makePipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Appends `line` to the file WRENMOOR_EVENT_LOG names, when it names one: every
// event a test reads is checked against the protocol's schema once all tests
// have run. One write to a file opened for appending, so that the lines of
// tests running side by side never mix.
void record(const std::string& line) {
  const char* path = std::getenv("WRENMOOR_EVENT_LOG");
  if (path == nullptr || *path == '\0') return;
  const UniqueFd log(open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!log) throw std::system_error(errno, std::generic_category(), std::string("opening ") + path);
  const std::string entry = line + '\n';
  if (write(log.get(), entry.data(), entry.size()) != static_cast<ssize_t>(entry.size()))
    throw std::system_error(errno, std::generic_category(), std::string("writing to ") + path);
}

// The harness writes to pipes whose reader may be gone; that must be an error
// code here, not the end of the test binary. Children get SIGPIPE back at its
// default (Child::spawn).
void ignoreBrokenPipes() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace

StageProcess::StageProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                           Stderr stderrTo, const std::optional<std::string>& program) {
  ignoreBrokenPipes();
  // The program's write end of an unread pipe lives in the program alone; the
  // read end stays here, open and never read.
  Pipe unread;
  if (stderrTo == Stderr::Unread) {
    unread = makePipe();
    stderr_ = std::move(unread.read);
  } else {
    stderr_ = memoryFile("wrenmoor-stage-stderr");
  }
  const int stderrFd = stderrTo == Stderr::Unread ? unread.write.get() : stderr_.get();
  Pipe in = makePipe();
  Pipe out = makePipe();
  std::vector<std::string> argv = {program.value_or(WRENMOOR_STAGE_BINARY)};
  argv.insert(argv.end(), args.begin(), args.end());
  const FdPlacement descriptors[] = {
      {in.read.get(), STDIN_FILENO}, {out.write.get(), STDOUT_FILENO}, {stderrFd, STDERR_FILENO}};
  child_.emplace(Child::spawn(argv, environment, descriptors));
  // The program's ends now live in the program alone: its stdin ends when we
  // close ours, and our stdout ends when the program and its children are gone.
  stdin_ = std::move(in.write);
  stdout_ = std::move(out.read);
  setNonBlocking(stdin_.get());
  setNonBlocking(stdout_.get());
}

StageProcess::~StageProcess() {
  child_->kill();
  if (::testing::Test::HasFailure()) {
    std::cerr << "--- wrenmoor-stage (pid " << child_->pid() << ") stderr:\n"
              << contentsOf(stderr_.get()) << "--- end of its stderr\n";
  }
}

bool StageProcess::send(std::string_view line, Deadline deadline) {
  std::string text(line);
  text += '\n';
  std::string_view rest = text;
  pollfd writable{.fd = stdin_.get(), .events = POLLOUT, .revents = 0};
  while (!rest.empty()) {
    if (!stdin_) return false;
    const ssize_t n = write(stdin_.get(), rest.data(), rest.size());
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;  // EPIPE: the program closed its stdin
    const int ready = poll(&writable, 1, pollTimeout(deadline));
    if (ready == 0) return false;
    if (ready < 0 && errno != EINTR) return false;
  }
  return true;
}

bool StageProcess::readStdout(Deadline deadline) {
  pollfd readable{.fd = stdout_.get(), .events = POLLIN, .revents = 0};
  for (;;) {
    char buffer[65536];
    const ssize_t n = read(stdout_.get(), buffer, sizeof buffer);
    if (n > 0) {
      partial_.append(buffer, static_cast<std::size_t>(n));
      takeLines();
      return true;
    }
    if (n == 0) {
      stdout_.reset();
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) throw std::system_error(errno, std::generic_category(), "reading the program's stdout");
    const int ready = poll(&readable, 1, pollTimeout(deadline));
    if (ready == 0) return false;
    if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
  }
}

void StageProcess::takeLines() {
  std::size_t start = 0;
  for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1)
    lines_.push_back(partial_.substr(start, end - start));
  partial_.erase(0, start);
}

std::optional<std::string> StageProcess::nextLine(Deadline deadline) {
  while (lines_.empty() && stdout_) {
    if (!readStdout(deadline)) return std::nullopt;
  }
  if (lines_.empty()) {
    if (!partial_.empty())
      throw std::runtime_error("the program's stdout ended inside a line: \"" + std::exchange(partial_, {}) + "\"");
    return std::nullopt;
  }
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

std::optional<nlohmann::json> StageProcess::nextEvent(Deadline deadline) {
  auto line = nextLine(deadline);
  if (!line) return std::nullopt;
  record(*line);
  auto event = nlohmann::json::parse(*line, nullptr, false);
  if (event.is_discarded() || !event.is_object())
    throw std::runtime_error("the program wrote a line that is not one JSON object: \"" + *line + "\"");
  return event;
}

std::vector<std::string> StageProcess::stderrLines() const {
  std::vector<std::string> lines;
  std::istringstream text(contentsOf(stderr_.get()));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

ExitStatus StageProcess::waitExit(Deadline deadline) {
  while (child_->running()) {
    pollfd watched[] = {{.fd = child_->exitFd(), .events = POLLIN, .revents = 0},
                        {.fd = stdout_.get(), .events = POLLIN, .revents = 0}};  // fd -1 is skipped
    const int ready = poll(watched, 2, pollTimeout(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw std::system_error(errno, std::generic_category(), "poll");
    if (ready == 0) {
      ADD_FAILURE() << "wrenmoor-stage (pid " << child_->pid() << ") did not end by the deadline; killed";
      return child_->kill();
    }
    if (watched[1].revents != 0) readStdout(Clock::now());
    if (watched[0].revents != 0) child_->waitUntil(Clock::now());
  }
  return *child_->waitUntil(Clock::now());
}

nlohmann::json expectEvent(StageProcess& stage, const std::string& name, Deadline deadline) {
  const auto next = stage.nextEvent(deadline);
  EXPECT_TRUE(next.has_value()) << "no \"" << name << "\" before the deadline";
  if (!next) return {};
  EXPECT_EQ(next->value("e", ""), name) << *next;
  return *next;
}

}  // namespace wrenmoor::e2e

namespace wrenmoor::e2e {

std::optional<Image> takeShot(StageProcess& stage, const ScratchDir& dir, const std::string& what,
                              nlohmann::json* answer) {
  static int made = 0;
  const std::string path = (dir / (what + "-" + std::to_string(++made) + ".png")).string();
  stage.send(nlohmann::json{{"t", "shot"}, {"what", what}, {"path", path}}.dump());
  const nlohmann::json event = expectEvent(stage, "shot");
  if (answer) *answer = event;
  if (!event.value("ok", false)) return std::nullopt;
  return readPng(path);
}

}  // namespace wrenmoor::e2e
