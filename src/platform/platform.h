#pragma once

#include "platform/capture_service.h"
#include "platform/main_queue.h"
#include "platform/process.h"
#include "platform/window_service.h"

namespace wrenmoor {

// The services the stage runs on, chosen once by the entry point.
struct Platform {
  MainQueue& queue;
  Process& process;
  WindowService& windows;
  CaptureService& capture;
};

}  // namespace wrenmoor
