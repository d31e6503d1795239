#pragma once

#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "support/deadline.h"

namespace wrenmoor::e2e {

// Waits until the reader has taken every byte written to the pipe `writer`, so
// that what is written next comes in a later read; false at the deadline.
inline bool awaitDrained(int writer, Deadline deadline) {
  for (;;) {
    int unread = 0;
    if (ioctl(writer, FIONREAD, &unread) != 0) throw std::system_error(errno, std::generic_category(), "FIONREAD");
    if (unread == 0) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace wrenmoor::e2e
