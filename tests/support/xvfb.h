#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/handles.h"
#include "support/child.h"

namespace wrenmoor::e2e {

// A reply (or event) xcb handed out, owned from the moment it is returned.
template <typename Reply>
using Owned = std::unique_ptr<Reply, Free<std::free>>;

// An open connection to an X server, closed when dropped.
class XConnection {
 public:
  // Connects to `display` (":N"). Throws std::runtime_error when the server refuses.
  explicit XConnection(const std::string& display);

  xcb_connection_t* get() const { return connection_.get(); }
  // The server's first screen.
  const xcb_screen_t& screen() const { return *screen_; }

 private:
  std::unique_ptr<xcb_connection_t, Free<xcb_disconnect>> connection_;
  const xcb_screen_t* screen_ = nullptr;
};

// Reads the "N\n" an X server writes on -displayfd once it listens, from `fd`;
// nothing when the server ends first or the deadline passes.
std::optional<std::string> readDisplayNumber(int fd, Deadline deadline);

struct XvfbOptions {
  std::string geometry = "1280x800x24";  // of screen 0: width x height x depth
  std::vector<std::string> extraArgs;    // e.g. {"+extension", "Composite"}
};

// A private Xvfb on a display number of its own choosing (-displayfd, so suites
// can start servers in parallel without races). The server never resets, so
// state set by one client outlives its connection.
class Xvfb {
 public:
  // Starts the server and returns once it accepts connections. Throws
  // std::runtime_error, with the server's own messages, when it does not
  // within a few seconds: a test that needs a server fails loudly.
  explicit Xvfb(const XvfbOptions& options = {});
  // Ends the server (SIGTERM, SIGKILL when it lingers) and reaps it.
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // The display name, ":N".
  const std::string& display() const { return display_; }
  // A new connection to this server.
  XConnection connect() const { return XConnection(display_); }
  // This process's environment with DISPLAY naming this server.
  // This process's environment for a program of this server's: DISPLAY names
  // it, and no session bus or Wayland display leads the program to another
  // desktop than this server's, whatever desktop the tests run on.
  std::vector<std::string> environment() const { return x11OnlyEnvironment(display_); }
  // Sends `signal` to the server: SIGSTOP makes it stop answering, SIGCONT
  // lets it go on.
  void signal(int signal) { server_->signal(signal); }
  // What the server wrote to stderr so far.
  std::string messages() const { return contentsOf(messages_.get()); }

 private:
  UniqueFd messages_;
  std::optional<Child> server_;
  std::string display_;
};

}  // namespace wrenmoor::e2e
