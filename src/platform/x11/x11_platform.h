#pragma once

#include <memory>

#include "platform/platform.h"

namespace wrenmoor {

// The real platform on an X server: the main loop and the process, and the
// window service and capture, whose work runs on a display thread that owns
// the process's one X connection.
class X11Platform : public PlatformRuntime {
 public:
  // Connects to the server DISPLAY names, starts the display thread and waits
  // for its first reading of the screens. Returns null, with a reason on
  // stderr, when there is no usable server.
  static std::unique_ptr<X11Platform> connect();
};

}  // namespace wrenmoor
