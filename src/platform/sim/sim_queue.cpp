#include "platform/sim/sim_queue.h"

#include <poll.h>

#include <algorithm>
#include <stdexcept>

namespace wrenmoor {
namespace {

// More turns than this without the clock moving can only be work that never ends.
constexpr std::size_t MAX_TURNS_PER_INSTANT = 1'000'000;

}  // namespace

SimQueue::SimQueue() : now_(Seconds{1000}) {}

TimePoint SimQueue::now() const { return now_; }

void SimQueue::post(std::function<void()> task) {
  const std::lock_guard lock(postLock_);
  // Checked under the lock that stop() clears the list with, so no task can slip in behind it.
  if (!stopped_) posted_.push_back(std::move(task));
}

Cancellable SimQueue::postAfter(Seconds delay, std::function<void()> task) {
  return schedule(now_ + std::max(delay, Seconds{0}), std::nullopt, std::move(task));
}

Cancellable SimQueue::repeat(Seconds first, Seconds interval, std::function<void()> task) {
  if (!(interval > Seconds{0})) throw std::invalid_argument("SimQueue::repeat: the interval must be positive");
  return schedule(now_ + std::max(first, Seconds{0}), interval, std::move(task));
}

Cancellable SimQueue::schedule(TimePoint due, std::optional<Seconds> interval, std::function<void()> task) {
  auto live = std::make_shared<bool>(true);
  // The counter keeps keys unique, so timers due at the same time all stay in the map, in
  // scheduling order.
  timers_.emplace(TimerKey{due, scheduled_++},
                  Timer{live, interval, std::make_shared<std::function<void()>>(std::move(task))});
  return Cancellable(std::move(live));
}

Cancellable SimQueue::watchReadable(int fd, std::function<void()> onReady) {
  auto live = std::make_shared<bool>(true);
  watches_.push_back({fd, live, std::move(onReady)});
  return Cancellable(std::move(live));
}

bool SimQueue::onQueueThread() const { return mainThread_.load() == std::this_thread::get_id(); }

bool SimQueue::runUntilIdle() {
  mainThread_.store(std::this_thread::get_id());
  std::size_t turns = 0;
  // Short-circuiting gives posted work the first look after every timer, so what a timer posts
  // runs before the next timer.
  while (!stopped() && (runPosted() || runNextTimer(now_) || runReadableWatches())) {
    if (++turns > MAX_TURNS_PER_INSTANT)
      throw std::runtime_error("SimQueue: work keeps coming without the clock moving");
  }
  return turns > 0;
}

void SimQueue::advance(Seconds span) {
  if (span < Seconds{0}) throw std::invalid_argument("SimQueue::advance: the clock cannot go back");
  const TimePoint target = now_ + span;
  runUntilIdle();
  while (!stopped()) {
    const auto due = nextDue();
    if (!due || *due > target) break;
    // With a 2 s repeat made at 1000 s, advance(5 s) stops at 1002 and 1004, then ends at 1005.
    now_ = *due;
    runUntilIdle();
  }
  if (!stopped()) now_ = target;
}

std::optional<TimePoint> SimQueue::nextDue() const {
  for (const auto& [key, timer] : timers_)
    if (*timer.live) return key.first;
  return std::nullopt;
}

void SimQueue::stop() {
  const std::lock_guard lock(postLock_);
  stopped_ = true;
  posted_.clear();
}

bool SimQueue::stopped() const {
  const std::lock_guard lock(postLock_);
  return stopped_;
}

bool SimQueue::runPosted() {
  std::function<void()> task;
  {
    const std::lock_guard lock(postLock_);
    if (posted_.empty()) return false;
    task = std::move(posted_.front());
    posted_.pop_front();
  }
  // Run with the lock released, since the task may itself call post() or stop().
  task();
  return true;
}

bool SimQueue::runNextTimer(TimePoint limit) {
  while (!timers_.empty()) {
    const auto earliest = timers_.begin();
    if (!*earliest->second.live) {
      timers_.erase(earliest);
      continue;
    }
    const TimePoint due = earliest->first.first;
    if (due > limit) return false;
    // Taken out of the map first, so the task is free to add or cancel timers.
    Timer timer = std::move(earliest->second);
    timers_.erase(earliest);
    // A repeating timer is due again before its task runs, so that the task can
    // cancel it; a one-shot timer is no longer pending while it runs.
    if (timer.interval)
      timers_.emplace(TimerKey{due + *timer.interval, scheduled_++}, timer);
    else
      *timer.live = false;
    (*timer.task)();
    return true;
  }
  return false;
}

bool SimQueue::runReadableWatches() {
  std::erase_if(watches_, [](const Watch& w) { return !*w.live; });
  if (watches_.empty()) return false;
  std::vector<pollfd> fds;
  for (const Watch& w : watches_) fds.push_back({w.fd, POLLIN, 0});
  // A failed or interrupted poll counts as nothing ready.
  if (::poll(fds.data(), fds.size(), 0) <= 0) return false;
  // Handlers may add or cancel watches, so the ready ones are taken out first.
  std::vector<Watch> ready;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents & POLLNVAL) throw std::logic_error("SimQueue: a watched fd was closed while still watched");
    // Hang-ups and errors wake the handler too, as no readable data may ever follow them.
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ready.push_back(watches_[i]);
  }
  // The flag is read again because an earlier handler in this batch may have cancelled a later
  // one.
  for (const Watch& w : ready)
    if (*w.live) w.onReady();
  return !ready.empty();
}

}  // namespace wrenmoor
