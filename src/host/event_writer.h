#pragma once

#include <mutex>

#include "host/event.h"

namespace wrenmoor {

// The one writer of events: one whole line per event on a file descriptor.
class EventWriter {
 public:
  explicit EventWriter(int fd) : fd_(fd) {}
  // Any thread. Writes `event` and a line feed as one piece. Never fails outward:
  // an event that cannot be written (the reader has gone) is lost.
  void say(const Event& event);
  // Any thread. Writes `event` as `say` does, only if no event was written
  // before it; true when it was written.
  bool sayFirst(const Event& event);

 private:
  void write(const std::string& line);

  int fd_;
  bool said_ = false;
  // Protects the lines on fd_: each is written whole before the next begins.
  std::mutex outLock_;
};

}  // namespace wrenmoor
