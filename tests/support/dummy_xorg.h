#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/scratch_dir.h"
#include "support/unique_fd.h"
#include "support/xvfb.h"

namespace wrenmoor::e2e {

// Xorg could not be started here at all (not installed, no dummy driver, or it
// refused to run): a test that needs several outputs skips with this reason.
class XorgUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A private Xorg with the dummy video driver, which offers sixteen outputs
// (DUMMY0 to DUMMY15), unlike Xvfb's one: only DUMMY0 drives a CRTC at first,
// at 640x480 at the root's origin. The server gets a generated configuration
// that takes no input devices and reads no system configuration snippets; it
// shares the current virtual terminal without switching it and picks a free
// display number itself (-displayfd). It runs as any user: the dummy driver
// needs no device, so Xorg needs no root.
class DummyXorg {
 public:
  // Starts the server and returns once it accepts connections. Throws
  // XorgUnavailable, with the server's own messages, when it does not within
  // a few seconds.
  DummyXorg();
  // Ends the server (SIGTERM, SIGKILL when it lingers) and reaps it.
  ~DummyXorg();
  DummyXorg(const DummyXorg&) = delete;
  DummyXorg& operator=(const DummyXorg&) = delete;

  const std::string& display() const { return display_; }
  XConnection connect() const { return XConnection(display_); }
  std::vector<std::string> environment() const { return x11OnlyEnvironment(display_); }
  // What the server wrote to its log so far.
  std::string messages() const;

  // Runs xrandr with `args` on this server. Throws std::runtime_error, with
  // what xrandr said, when it fails.
  void xrandr(const std::vector<std::string>& args) const;
  // Gives `output` a new mode of `width` x `height` pixels (named after its
  // size, made on first use) and switches it on with it, with `placement`
  // (e.g. {"--right-of", "DUMMY0"}) when given; then probes the outputs, so
  // that RandR reports it connected.
  void setMode(const std::string& output, int width, int height, const std::vector<std::string>& placement = {});
  // Kills the server at once (SIGKILL), as a crash would.
  void kill();

 private:
  ScratchDir dir_;
  std::optional<Child> server_;
  std::string display_;
  std::vector<std::string> modes_;  // made so far, by name
};

}  // namespace wrenmoor::e2e
