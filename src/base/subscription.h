#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace wrenmoor {

template <typename... Args>
class Handlers;

// Keeps something registered (a handler, callbacks still to come) for as long
// as it lives: dropping it, or `end()`, stops it for good. Movable, not
// copyable. Used on one thread, the one that owns what it guards.
class Subscription {
 public:
  Subscription() = default;
  Subscription(Subscription&&) noexcept = default;
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      end();
      live_ = std::move(other.live_);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { end(); }

  // A live subscription of its own, for `guard`.
  static Subscription make() {
    Subscription s;
    s.live_ = std::make_shared<bool>(true);
    return s;
  }

  void end() {
    if (live_) *live_ = false;
    live_.reset();
  }
  bool active() const { return live_ && *live_; }

  // `f`, made to do nothing once this subscription has ended: for callbacks
  // that may come after their owner is gone (an answer of the server, a task
  // posted back). The callback must run on the subscription's thread.
  template <typename F>
  auto guard(F f) const {
    return [live = std::weak_ptr<bool>(live_), f = std::move(f)](auto&&... args) mutable {
      if (const auto alive = live.lock(); alive && *alive) f(std::forward<decltype(args)>(args)...);
    };
  }

 private:
  template <typename... Args>
  friend class Handlers;
  std::shared_ptr<bool> live_;
};

// The handlers that subscribed to something, called in the order they came.
// One thread: the one that calls them.
template <typename... Args>
class Handlers {
 public:
  // `handler` is called from now on, until the result is dropped or ended.
  [[nodiscard]] Subscription add(std::function<void(Args...)> handler) {
    Subscription subscription = Subscription::make();
    entries_.push_back(std::make_unique<Entry>(Entry{subscription.live_, std::move(handler)}));
    return subscription;
  }
  // Calls every handler still subscribed.
  void operator()(Args... args) {
    // Ended ones go only when no call is under way: one that a handler makes
    // would move the entries under the index of the call around it.
    if (calling_ == 0) std::erase_if(entries_, [](const std::unique_ptr<Entry>& e) { return !*e->live; });
    ++calling_;
    // By index: a handler may subscribe or end another. An entry stays where
    // it is while a call is under way, so the one running is never freed.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const Entry& entry = *entries_[i];
      if (*entry.live) entry.handler(args...);
    }
    --calling_;
  }

 private:
  struct Entry {
    std::shared_ptr<const bool> live;  // false once its subscription ended
    std::function<void(Args...)> handler;
  };
  // Each entry apart, so that a handler subscribing another moves none.
  std::vector<std::unique_ptr<Entry>> entries_;
  int calling_ = 0;  // calls under way, one inside another
};

}  // namespace wrenmoor
