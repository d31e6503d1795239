#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "support/unique_fd.h"
#include "support/xvfb.h"

namespace wrenmoor::bench {

// The least a mirror that follows damage can ask of the X server: one window
// redirected, its damage answered with one subtract and one composite of the
// damaged rectangles, straight from its pixmap onto an override-redirect window
// over the screen (scaled by `scale`, bilinear, at `offset`). No frame pacing,
// no window list, no exclusion, no shots. Whatever a real mirror costs on top
// of this is its own; what this costs is the price of a client woken by each
// change and the server woken by its answer.
class BareMirror {
 public:
  // Connects to `display` (":N"), shows its window and starts answering damage
  // to `window` on a thread of its own. Throws std::runtime_error when the
  // server lacks Composite, DAMAGE or RENDER.
  BareMirror(const std::string& display, xcb_window_t window, double scale, xcb_point_t offset);
  // Stops the thread; the server frees what the connection made as it closes.
  ~BareMirror();
  BareMirror(const BareMirror&) = delete;
  BareMirror& operator=(const BareMirror&) = delete;

  // Frames drawn so far: batches of damage answered.
  std::uint64_t frames() const { return frames_.load(); }
  // The answering thread, for its CPU time in /proc/self/task.
  pid_t thread() const { return thread_id_.load(); }

 private:
  void serve();

  e2e::XConnection connection_;
  std::uint32_t damage_ = 0;
  std::uint32_t source_ = 0;  // the window's pixmap, as a picture
  std::uint32_t target_ = 0;  // the covering window, as a picture
  double scale_;
  xcb_point_t offset_;
  xcb_point_t at_{};    // the window's place on the root
  e2e::UniqueFd stop_;  // an eventfd: readable once the thread is to end
  std::atomic<std::uint64_t> frames_{0};
  std::atomic<pid_t> thread_id_{0};
  std::thread thread_;
};

}  // namespace wrenmoor::bench
