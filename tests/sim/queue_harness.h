#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/event_loop.h"

namespace wrenmoor {

// What the tasks of a test ran, in order. Tasks may run on a loop thread while
// the test waits on its own.
class Trace {
 public:
  // Any thread.
  void add(std::string entry) {
    {
      const std::lock_guard lock(lock_);
      entries_.push_back(std::move(entry));
    }
    added_.notify_all();
  }
  // A task that adds `entry`.
  std::function<void()> mark(std::string entry) {
    return [this, entry = std::move(entry)] { add(entry); };
  }
  // Waits until `entry` was added; false when `timeout` passed first.
  bool await(const std::string& entry, std::chrono::milliseconds timeout) {
    std::unique_lock lock(lock_);
    return added_.wait_for(lock, timeout,
                           [&] { return std::find(entries_.begin(), entries_.end(), entry) != entries_.end(); });
  }
  std::vector<std::string> entries() const {
    const std::lock_guard lock(lock_);
    return entries_;
  }

 private:
  // Protects entries_, added to by whichever thread serves the queue.
  mutable std::mutex lock_;
  std::condition_variable added_;
  std::vector<std::string> entries_;
};

// How long a test lets a real loop take over what it asked: far beyond what
// the work needs, so only a loop that never does it reaches the bound.
inline constexpr std::chrono::milliseconds LOOP_BOUND{10'000};

// An event loop served by a thread of its own, as a display thread serves one.
class LoopThread {
 public:
  // Made on the test's thread, served on the new one.
  LoopThread() : loop_(EventLoop::create()) {
    if (!loop_) throw std::runtime_error("no event loop could be made");
  }
  ~LoopThread() { stopAndJoin(); }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  EventLoop& loop() { return *loop_; }
  void start() {
    thread_ = std::thread([this, done = std::move(done_)]() mutable {
      loop_->run();
      done.set_value();
    });
  }
  // Waits for run() to return by itself, without stopping the loop.
  bool awaitReturn() {
    if (!thread_.joinable()) return true;
    if (returned_.wait_for(LOOP_BOUND) != std::future_status::ready) return false;
    thread_.join();
    return true;
  }
  // Stops the loop and waits for run() to return. A loop that does not is
  // stuck for good: the test binary ends loudly rather than hang.
  void stopAndJoin() {
    if (!thread_.joinable()) return;
    loop_->stop();
    if (!awaitReturn()) {
      std::fprintf(stderr, "the event loop did not return from run() after stop()\n");
      std::abort();
    }
  }

 private:
  std::unique_ptr<EventLoop> loop_;
  std::promise<void> done_;
  std::future<void> returned_ = done_.get_future();
  std::thread thread_;
};

}  // namespace wrenmoor
