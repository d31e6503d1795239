#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace wrenmoor::e2e {
namespace {

using namespace std::chrono_literals;

// The child's descriptor on which -displayfd writes the display number.
constexpr int DISPLAY_FD_IN_CHILD = 3;

}  // namespace

std::optional<std::string> readDisplayNumber(int fd, Deadline deadline) {
  std::string text;
  pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
  while (text.find('\n') == std::string::npos) {
    const int ready = poll(&readable, 1, pollTimeout(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[32];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text.substr(0, text.find('\n'));
}

XConnection::XConnection(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
  if (const int error = xcb_connection_has_error(connection_.get()); error != 0)
    throw std::runtime_error("cannot connect to X server " + display + " (xcb error " + std::to_string(error) + ")");
  screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data;
}

Xvfb::Xvfb(const XvfbOptions& options) : messages_(memoryFile("xvfb-messages")) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  UniqueFd displayRead(ends[0]);
  UniqueFd displayWrite(ends[1]);

  std::vector<std::string> argv = {"Xvfb",      "-displayfd", std::to_string(DISPLAY_FD_IN_CHILD),
                                   "-screen",   "0",          options.geometry,
                                   "-nolisten", "tcp",        "-noreset"};
  argv.insert(argv.end(), options.extraArgs.begin(), options.extraArgs.end());
  const FdPlacement descriptors[] = {
      {displayWrite.get(), DISPLAY_FD_IN_CHILD}, {messages_.get(), STDOUT_FILENO}, {messages_.get(), STDERR_FILENO}};
  server_.emplace(Child::spawn(argv, environmentWith("DISPLAY", std::nullopt), descriptors));
  displayWrite.reset();  // so that the server's end alone keeps the pipe open

  const auto number = readDisplayNumber(displayRead.get(), within(15s));
  if (!number) {
    server_->kill();
    throw std::runtime_error("Xvfb did not report a display within 15 s; it said:\n" + messages());
  }
  display_ = ":" + *number;
  // -displayfd reports once the server listens; a connection proves it serves.
  try {
    XConnection probe(display_);
  } catch (const std::runtime_error& error) {
    server_->kill();
    throw std::runtime_error(std::string(error.what()) + "; Xvfb said:\n" + messages());
  }
}

Xvfb::~Xvfb() {
  // SIGTERM lets the server remove its socket and lock file.
  server_->signal(SIGTERM);
  // A server a test stopped would take SIGTERM only once it goes on.
  server_->signal(SIGCONT);
  if (!server_->waitUntil(within(5s))) server_->kill();
}

}  // namespace wrenmoor::e2e
