#pragma once

#include <memory>

#include "platform/platform.h"

namespace wrenmoor {

// The real platform on an X server: window service, main loop, process, capture.
class X11Platform {
 public:
  // Connects to the server DISPLAY names. Gives nothing, with a reason on
  // stderr, when there is no usable server.
  static std::unique_ptr<X11Platform> connect();
  virtual ~X11Platform() = default;

  virtual Platform& platform() = 0;
  // Serves the X connection, timers, posted work and watched descriptors until
  // the process exits.
  [[noreturn]] virtual void run() = 0;
};

}  // namespace wrenmoor
