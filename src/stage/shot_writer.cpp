#include "stage/shot_writer.h"

#include <chrono>
#include <string>

#include "host/diagnostics.h"

namespace wrenmoor {
namespace {

// Longest wait at the end for shots still being written: a file system or X
// server that stopped answering must not keep the process from ending.
constexpr std::chrono::seconds DRAIN_LIMIT{5};

}  // namespace

ShotWriter::ShotWriter(EventWriter& out, MainQueue& queue) : out_(out), queue_(queue) {}

ShotWriter::~ShotWriter() {
  {
    const std::lock_guard lock(lock_);
    stopping_ = true;
  }
  workCame_.notify_one();
  if (writer_.joinable()) writer_.join();
}

ShotWriter::Ticket ShotWriter::take() {
  const std::lock_guard lock(lock_);
  return Ticket{taken_++};
}

void ShotWriter::answerLater(Ticket ticket, Work work) {
  run([this, ticket, work = std::move(work)] { answer(ticket, work()); });
}

void ShotWriter::answer(Ticket ticket, Event answer) {
  const std::lock_guard lock(lock_);
  waiting_.emplace(static_cast<std::uint64_t>(ticket), std::move(answer));
  // Said under the lock, so that two threads never say answers out of order.
  for (auto it = waiting_.find(nextToSay_); it != waiting_.end(); it = waiting_.find(nextToSay_)) {
    out_.say(it->second);
    waiting_.erase(it);
    ++nextToSay_;
  }
  progress_.notify_all();
}

void ShotWriter::run(std::function<void()> task) {
  {
    const std::lock_guard lock(lock_);
    work_.push_back(std::move(task));
    // Started with the first work: a stage that is never asked for a shot
    // has no thread idling for one.
    if (!writer_.joinable()) writer_ = std::thread([this] { serve(); });
  }
  workCame_.notify_one();
}

void ShotWriter::onMain(std::function<void()> task) {
  {
    const std::lock_guard lock(lock_);
    mainTasks_.push_back(std::move(task));
  }
  progress_.notify_all();
  queue_.post([this] { runMainTasks(); });
}

void ShotWriter::runMainTasks() {
  std::deque<std::function<void()>> tasks;
  {
    const std::lock_guard lock(lock_);
    tasks.swap(mainTasks_);
  }
  for (auto& task : tasks) task();
}

void ShotWriter::drain() {
  const bool onMainThread = queue_.isMainThread();
  const auto deadline = std::chrono::steady_clock::now() + DRAIN_LIMIT;
  std::unique_lock lock(lock_);
  while (nextToSay_ != taken_ || !work_.empty() || busy_) {
    if (onMainThread && !mainTasks_.empty()) {
      lock.unlock();
      runMainTasks();
      lock.lock();
      continue;
    }
    if (progress_.wait_until(lock, deadline) == std::cv_status::timeout) {
      diagnose(std::to_string(taken_ - nextToSay_) + " shot(s) still unanswered at the end");
      return;
    }
  }
}

// Writer thread.
void ShotWriter::serve() {
  std::unique_lock lock(lock_);
  for (;;) {
    workCame_.wait(lock, [this] { return stopping_ || !work_.empty(); });
    if (work_.empty()) return;
    std::function<void()> task = std::move(work_.front());
    work_.pop_front();
    busy_ = true;
    lock.unlock();
    task();
    lock.lock();
    busy_ = false;
    progress_.notify_all();
  }
}

}  // namespace wrenmoor
