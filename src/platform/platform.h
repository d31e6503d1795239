#pragma once

#include "base/task_queue.h"
#include "platform/capture_service.h"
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

}  // namespace wrenmoor
