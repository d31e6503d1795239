#pragma once

#include "platform/platform.h"
#include "platform/sim/sim_capture.h"
#include "platform/sim/sim_process.h"
#include "platform/sim/sim_queue.h"
#include "platform/sim/sim_windows.h"

namespace wrenmoor {

// Every service the stage runs on, simulated and scripted by a test. The test's
// thread is the main thread. Not copyable: the services refer to each other.
class SimPlatform {
 public:
  SimPlatform();
  SimPlatform(const SimPlatform&) = delete;
  SimPlatform& operator=(const SimPlatform&) = delete;

  // The services as the stage sees them.
  Platform& platform() { return platform_; }
  SimQueue& queue() { return queue_; }
  SimProcess& process() { return process_; }
  SimWindows& windows() { return windows_; }
  SimCapture& capture() { return capture_; }
  const SimQueue& queue() const { return queue_; }
  const SimProcess& process() const { return process_; }
  const SimWindows& windows() const { return windows_; }
  const SimCapture& capture() const { return capture_; }

 private:
  SimQueue queue_;
  SimProcess process_;
  SimWindows windows_;
  SimCapture capture_;
  Platform platform_;
};

}  // namespace wrenmoor
