#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "base/ids.h"
#include "layers/surface.h"

namespace wrenmoor {

// A frame whose surface is the one the picture already shows (a live scene
// that draws itself) changes nothing on the main thread but the count and
// what was left out. Such frames are held where they arrive, sparing the main
// thread a wake-up each, and taken whenever the main thread shows or reports
// frames, so a count it gives is never behind. Frames are held only while no
// frame is on its way to the main thread, so held ones always come after
// every frame shown and before any still to come.
class HeldFrames {
 public:
  struct Taken {
    std::int64_t count = 0;
    // The latest held frame's, when it said.
    std::optional<std::vector<WindowId>> excluded;
  };

  // Delivery thread. Holds the frame and gives true when `surface` is the one
  // shown and none is on its way; else gives false and counts the frame as on
  // its way, to be handed to `shown`.
  bool hold(const SurfaceRef& surface, std::optional<std::vector<WindowId>>& excluded);
  // Main thread. A frame on its way arrived and `surface` is shown: gives
  // what was held before it.
  Taken shown(const SurfaceRef& surface);
  // Main thread. What is held now.
  Taken take();

 private:
  std::mutex lock_;
  SurfaceRef shown_;
  int onItsWay_ = 0;  // frames posted to the main thread and not yet shown
  Taken held_;
};

}  // namespace wrenmoor
