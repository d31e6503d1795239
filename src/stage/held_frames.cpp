/*
 * One lock makes each decision to hold and each collection a single step, so a held frame is
 * handed to the main thread just once.
 */
#include "stage/held_frames.h"

#include <utility>

namespace wrenmoor {

bool HeldFrames::hold(const SurfaceRef& surface, std::optional<std::vector<WindowId>>& excluded) {
  const std::lock_guard<std::mutex> held(lock_);
  if (onItsWay_ != 0 || !surface || surface != shown_) {
    ++onItsWay_;
    return false;
  }
  ++held_.count;
  // Replaced even by nothing, so an earlier frame's list never passes for the latest one's.
  held_.excluded = std::move(excluded);
  return true;
}

HeldFrames::Taken HeldFrames::shown(const SurfaceRef& surface) {
  const std::lock_guard<std::mutex> held(lock_);
  shown_ = surface;
  if (onItsWay_ != 0) --onItsWay_;
  return std::exchange(held_, {});
}

HeldFrames::Taken HeldFrames::take() {
  const std::lock_guard<std::mutex> held(lock_);
  return std::exchange(held_, {});
}

}  // namespace wrenmoor
