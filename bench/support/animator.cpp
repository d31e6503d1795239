/*
 * Shows a plain window over its own X connection and recolours it by setting the background pixel
 * and clearing. The thread begun by start calls paint until stop clears the shared flag and joins
 * it; the destructor does this before it disconnects, as the thread uses that connection.
 */
#include "support/animator.h"

#include <cstdlib>
#include <stdexcept>

namespace wrenmoor::bench {
namespace {

constexpr auto TICK = std::chrono::duration<double>(1.0 / 60);

// A round trip: the reply comes only after the server has handled the requests sent before it.
void sync(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

}  // namespace

Animator::Animator(const std::string& display, xcb_rectangle_t where) {
  connection_ = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection_)) {
    // A failed connection must be released too, and no destructor runs after a throwing
    // constructor.
    xcb_disconnect(connection_);
    throw std::runtime_error("the animating client cannot connect to " + display);
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  window_ = xcb_generate_id(connection_);
  const std::uint32_t background = 0x808080;
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, where.x, where.y, where.width,
                    where.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                    &background);
  xcb_map_window(connection_, window_);
  sync(connection_);
}

Animator::~Animator() {
  stop();
  xcb_disconnect(connection_);
}

void Animator::paint(std::uint32_t rgb) {
  xcb_change_window_attributes(connection_, window_, XCB_CW_BACK_PIXEL, &rgb);
  // A width and height of 0 reach to the window's edges. The new background alone would repaint
  // nothing.
  xcb_clear_area(connection_, 0, window_, 0, 0, 0, 0);
  sync(connection_);
}

void Animator::start() {
  if (thread_.joinable()) return;
  running_ = true;
  thread_ = std::thread([this] {
    auto next = std::chrono::steady_clock::now();
    for (std::uint32_t n = 0; running_; ++n) {
      // Frame 1 has v = 7: red 7, green 248, blue 21.
      const std::uint32_t v = (n * 7) & 0xff;
      paint((v << 16) | ((255 - v) << 8) | ((v * 3) & 0xff));
      // Counted from the last due time, so drawing time does not add up to drift.
      next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(TICK);
      std::this_thread::sleep_until(next);
    }
  });
}

void Animator::stop() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
}

}  // namespace wrenmoor::bench
