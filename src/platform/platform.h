#pragma once

#include <optional>
#include <vector>

#include "base/task_queue.h"
#include "platform/capture_service.h"
#include "platform/listing.h"
#include "platform/process.h"
#include "platform/window_service.h"

namespace wrenmoor {

// The services the stage runs on, chosen once by the entry point.
struct Platform {
  TaskQueue& queue;
  Process& process;
  WindowService& windows;
  CaptureService& capture;
};

// A backend once connected: its services, and the main loop that serves them.
class PlatformRuntime {
 public:
  virtual ~PlatformRuntime() = default;
  virtual Platform& platform() = 0;
  // Serves the main thread's timers, posted work and watched descriptors
  // until the process exits.
  [[noreturn]] virtual void run() = 0;
  // Main thread, before run(), for a listing instead of a stage: the displays
  // the command line can name, and the windows on screen, front to back (a
  // few round trips, waited for). Nothing when they cannot be read.
  virtual std::vector<DisplayListing> displays() = 0;
  virtual std::optional<std::vector<WindowListing>> windows() = 0;
};

}  // namespace wrenmoor
