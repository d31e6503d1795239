#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/event_writer.h"

namespace wrenmoor {

// Until it is dropped, ends the process when the start takes longer than
// `bound`: with "failed" "no-screen" and status 3, unless an event was said
// before. An X server that takes the connection and never answers would
// otherwise hold the process, and its parent, before the end of input or the
// parent's end is watched.
class StartDeadline {
 public:
  StartDeadline(EventWriter& out, std::chrono::milliseconds bound);
  ~StartDeadline();
  StartDeadline(const StartDeadline&) = delete;
  StartDeadline& operator=(const StartDeadline&) = delete;

 private:
  void watch(EventWriter& out, std::chrono::milliseconds bound);

  std::mutex lock_;
  std::condition_variable ended_;
  bool started_ = false;  // under lock_
  std::thread thread_;
};

}  // namespace wrenmoor
