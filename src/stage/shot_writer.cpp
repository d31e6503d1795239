#include "stage/shot_writer.h"

#include <string>
#include <utility>

#include "base/diagnostics.h"

namespace wrenmoor {

ShotWriter::ShotWriter(EventWriter& out, TaskQueue& queue) : out_(out), queue_(queue) {}

ShotWriter::~ShotWriter() {
  {
    const std::lock_guard lock(lock_);
    stopping_ = true;
  }
  workCame_.notify_one();
  if (writer_.joinable()) writer_.join();
}

ShotWriter::Ticket ShotWriter::take(Turn turn, Event unanswered) {
  const std::lock_guard lock(lock_);
  const std::uint64_t number = taken_++;
  if (!ended_) owed_.emplace(number, Owed{turn, std::move(unanswered), std::nullopt});
  return Ticket{number};
}

void ShotWriter::answerLater(Ticket ticket, Work work) {
  run([this, ticket, work = std::move(work)] {
    {
      // Answered at the end already: a file written now would contradict its answer.
      const std::lock_guard lock(lock_);
      if (!owed_.contains(static_cast<std::uint64_t>(ticket))) return;
    }
    answer(ticket, work());
  });
}

void ShotWriter::answer(Ticket ticket, Event answer) {
  const std::lock_guard lock(lock_);
  const auto owed = owed_.find(static_cast<std::uint64_t>(ticket));
  if (owed == owed_.end()) return;
  owed->second.answer = std::move(answer);
  // Said under the lock, so that two threads never say answers out of turn.
  sayInTurn();
  if (owed_.empty() && last_) queue_.post([this] { settled(); });
}

void ShotWriter::sayInTurn() {
  bool held = false;  // an earlier `asked` answer is not ready yet
  for (auto it = owed_.begin(); it != owed_.end();) {
    Owed& owed = it->second;
    if (owed.answer && (owed.turn == Turn::ready || !held)) {
      out_.say(*owed.answer);
      it = owed_.erase(it);
      continue;
    }
    if (owed.turn == Turn::asked) held = true;
    ++it;
  }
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

void ShotWriter::atEnd(std::function<void()> last) {
  std::unique_lock lock(lock_);
  if (owed_.empty()) {
    ended_ = true;
    lock.unlock();
    last();
    return;
  }
  last_ = std::move(last);
  lock.unlock();
  // The main loop goes on meanwhile: the news that every answer is said
  // reaches it there, and so does the bound.
  bound_ = queue_.postAfter(ANSWER_BOUND, [this] { waitRanOut(); });
}

void ShotWriter::settled() {
  std::function<void()> last;
  {
    const std::lock_guard lock(lock_);
    // A shot asked since this was posted may be owed again.
    if (!last_ || !owed_.empty()) return;
    last = std::exchange(last_, nullptr);
    ended_ = true;
  }
  bound_.cancel();
  last();
}

void ShotWriter::waitRanOut() {
  std::function<void()> last;
  std::size_t unfinished = 0;
  {
    const std::lock_guard lock(lock_);
    if (!last_) return;
    // In the order asked: an answer that was ready behind an unfinished one is
    // said as it is, the unfinished ones as not written.
    for (const auto& [number, owed] : owed_) {
      if (!owed.answer) ++unfinished;
      out_.say(owed.answer ? *owed.answer : owed.unanswered);
    }
    owed_.clear();
    last = std::exchange(last_, nullptr);
    ended_ = true;
  }
  diagnose(std::to_string(unfinished) + " shot(s) unfinished at the end; answered as not written");
  last();
}

void ShotWriter::waitIdle() {
  std::unique_lock lock(lock_);
  idle_.wait(lock, [this] { return work_.empty() && !busy_; });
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
    if (work_.empty()) idle_.notify_all();
  }
}

}  // namespace wrenmoor
