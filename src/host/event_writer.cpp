#include "host/event_writer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace wrenmoor {

void EventWriter::say(const Event& event) {
  std::string line = encode(event);
  line.push_back('\n');
  const std::lock_guard lock(outLock_);
  write(line);
}

bool EventWriter::sayFirst(const Event& event) {
  std::string line = encode(event);
  line.push_back('\n');
  const std::lock_guard lock(outLock_);
  if (said_) return false;
  write(line);
  return true;
}

// Under outLock_.
void EventWriter::write(const std::string& line) {
  said_ = true;
  // A pipe takes a short line in one write; a long one may need several, and
  // the lock keeps other lines out of the middle.
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The parent may have made the pipe non-blocking: wait until it drains
      // rather than leave half a line behind.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd writable{fd_, POLLOUT, 0};
        if (::poll(&writable, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace wrenmoor
