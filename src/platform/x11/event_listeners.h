#pragma once

#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <vector>

namespace wrenmoor::x11 {

// Hands the connection's events to the objects that listen, for as long as they
// listen: a window that goes away takes its handler with it. Main thread only.
class EventListeners {
 public:
  // Keeps a handler listening; dropping it stops the handler for good.
  class Listening {
   public:
    Listening() = default;
    explicit Listening(std::shared_ptr<bool> live) : live_(std::move(live)) {}
    Listening(Listening&&) noexcept = default;
    Listening& operator=(Listening&& other) noexcept {
      stop();
      live_ = std::move(other.live_);
      return *this;
    }
    ~Listening() { stop(); }

   private:
    void stop() {
      if (live_) *live_ = false;
      live_.reset();
    }
    std::shared_ptr<bool> live_;
  };

  // `handler` sees every event passed to dispatch() from now on, until the
  // result is dropped.
  [[nodiscard]] Listening listen(std::function<void(const xcb_generic_event_t&)> handler);
  // Passes `event` to every handler still listening, in the order they began.
  void dispatch(const xcb_generic_event_t& event);

 private:
  struct Entry {
    std::shared_ptr<bool> live;
    std::shared_ptr<const std::function<void(const xcb_generic_event_t&)>> handler;
  };
  std::vector<Entry> entries_;
};

}  // namespace wrenmoor::x11
