#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace wrenmoor::bench {

// Another client: a window on a connection of its own whose background changes
// colour, 60 times a second on a thread of its own while started, or when asked.
class Animator {
 public:
  // Maps the window at `where` on `display` (":N") and returns once it shows.
  // Throws std::runtime_error when the server refuses the connection.
  Animator(const std::string& display, xcb_rectangle_t where);
  ~Animator();
  Animator(const Animator&) = delete;
  Animator& operator=(const Animator&) = delete;

  // Only while the animation is stopped. Returns once the server has drawn it.
  void paint(std::uint32_t rgb);
  xcb_window_t window() const { return window_; }
  void start();
  void stop();

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace wrenmoor::bench
