#include "platform/posix/event_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "base/diagnostics.h"

namespace wrenmoor {

std::unique_ptr<EventLoop> EventLoop::create() {
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) {
    diagnose(std::string("cannot make an event loop's wake-up descriptor: ") + std::strerror(errno));
    return nullptr;
  }
  return std::unique_ptr<EventLoop>(new EventLoop(fd));
}

EventLoop::~EventLoop() { close(wakeFd_); }

TimePoint EventLoop::now() const { return std::chrono::time_point_cast<Seconds>(std::chrono::steady_clock::now()); }

void EventLoop::post(std::function<void()> task) {
  {
    const std::lock_guard lock(postedLock_);
    posted_.push_back(std::move(task));
  }
  wake();
}

void EventLoop::stop() {
  stopped_.store(true);
  wake();
}

void EventLoop::wake() {
  const std::uint64_t one = 1;
  // Only fails when the counter is about to overflow, and then the loop is awake anyway.
  [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
}

Cancellable EventLoop::postAfter(Seconds delay, std::function<void()> task) {
  return schedule(delay, std::nullopt, std::move(task));
}

Cancellable EventLoop::repeat(Seconds first, Seconds interval, std::function<void()> task) {
  return schedule(first, interval, std::move(task));
}

Cancellable EventLoop::schedule(Seconds first, std::optional<Seconds> interval, std::function<void()> task) {
  auto live = std::make_shared<bool>(true);
  pushTimer({now() + first, timersMade_++, interval, live, std::move(task)});
  return Cancellable(live);
}

Cancellable EventLoop::watchReadable(int fd, std::function<void()> onReady) {
  auto live = std::make_shared<bool>(true);
  watches_.push_back({fd, live, std::make_shared<std::function<void()>>(std::move(onReady))});
  return Cancellable(live);
}

void EventLoop::setBeforeWait(std::function<void()> prepare) { beforeWait_ = std::move(prepare); }

bool EventLoop::onQueueThread() const { return servingThread_.load() == std::this_thread::get_id(); }

void EventLoop::run() {
  servingThread_.store(std::this_thread::get_id());
  while (!stopped()) {
    runPosted();
    runDueTimers();
    if (stopped()) return;
    if (beforeWait_) beforeWait_();
    if (stopped()) return;
    wait();
  }
}

void EventLoop::runPosted() {
  {
    const std::lock_guard lock(postedLock_);
    // The batch's storage goes back to the queue, so that neither allocates in a steady run.
    running_.swap(posted_);
  }
  // Tasks posted while this batch runs wait for the next turn, behind what is due.
  for (auto& task : running_) {
    if (stopped()) break;
    task();
  }
  running_.clear();
}

bool EventLoop::hasPosted() {
  const std::lock_guard lock(postedLock_);
  return !posted_.empty();
}

void EventLoop::pushTimer(Timer timer) {
  timers_.push_back(std::move(timer));
  std::push_heap(timers_.begin(), timers_.end(), LaterFirst{});
}

EventLoop::Timer EventLoop::popTimer() {
  std::pop_heap(timers_.begin(), timers_.end(), LaterFirst{});
  Timer timer = std::move(timers_.back());
  timers_.pop_back();
  return timer;
}

void EventLoop::runDueTimers() {
  const TimePoint current = now();
  // Take every due timer out before running any, so that a repeating timer with a
  // short interval runs once a turn instead of holding the loop.
  while (!timers_.empty() && timers_.front().due <= current) {
    Timer timer = popTimer();
    if (*timer.live) due_.push_back(std::move(timer));
  }
  for (Timer& timer : due_) {
    if (stopped()) break;
    if (!*timer.live) continue;  // cancelled by a task that ran before it
    if (!timer.interval) {
      *timer.live = false;  // no longer pending once it has run
      timer.task();
      continue;
    }
    timer.task();
    if (!*timer.live) continue;
    // Missed ticks are not made up: the next one is an interval after the late one.
    timer.due = std::max(timer.due + *timer.interval, now());
    timer.order = timersMade_++;
    pushTimer(std::move(timer));
  }
  // The tasks run go now, with what they hold; the list keeps its storage.
  due_.clear();
  // Drop cancelled timers from the front so that they do not shorten the wait.
  while (!timers_.empty() && !*timers_.front().live) popTimer();
}

int EventLoop::waitMilliseconds() {
  if (hasPosted()) return 0;
  if (timers_.empty()) return -1;
  const double ms = std::ceil(std::chrono::duration<double, std::milli>(timers_.front().due - now()).count());
  if (ms <= 0) return 0;
  return ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void EventLoop::wait() {
  std::erase_if(watches_, [](const Watch& watch) { return !*watch.live; });
  polled_.clear();
  polled_.push_back({wakeFd_, POLLIN, 0});
  for (const Watch& watch : watches_) polled_.push_back({watch.fd, POLLIN, 0});

  if (poll(polled_.data(), polled_.size(), waitMilliseconds()) < 0) {
    if (errno == EINTR) return;
    diagnose(std::string("an event loop cannot wait: ") + std::strerror(errno));
    return;
  }
  if (polled_[0].revents != 0) {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(wakeFd_, &count, sizeof count);
  }
  // A callback may add watches, at the end, and only wait() drops any: the
  // ones polled keep their places. Each is held while it runs, as a callback
  // may end it.
  for (std::size_t i = 0; i + 1 < polled_.size() && !stopped(); ++i) {
    if (polled_[i + 1].revents == 0 || !*watches_[i].live) continue;
    const auto onReady = watches_[i].onReady;
    (*onReady)();
  }
}

}  // namespace wrenmoor
