#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "host/event_writer.h"
#include "platform/main_queue.h"

namespace wrenmoor {

// Answers snapshots without stalling the live picture: the slow parts of a
// shot (reading pixels back from the X server, encoding the PNG, writing the
// file) run on a writer thread of its own, and every shot's answer is said in
// the order the shots were asked, whichever finishes first.
class ShotWriter {
 public:
  // A place in the order of answers, taken when a shot is asked.
  enum class Ticket : std::uint64_t {};
  // Work for the writer thread; it gives the answer for its ticket.
  using Work = std::function<Event()>;

  ShotWriter(EventWriter& out, MainQueue& queue);
  // Lets queued work finish, then joins the writer thread, if one was started.
  ~ShotWriter();
  ShotWriter(const ShotWriter&) = delete;
  ShotWriter& operator=(const ShotWriter&) = delete;

  // Main thread. The next place in the order of answers.
  Ticket take();
  // Any thread. Runs `work` on the writer thread and says its answer once
  // every earlier ticket has been answered.
  void answerLater(Ticket ticket, Work work);
  // Any thread. Says `answer` for `ticket` once every earlier ticket has been.
  void answer(Ticket ticket, Event answer);
  // Any thread. Runs `task` on the writer thread after what was queued before.
  // For work outside the order of answers (a screenshot's completion).
  void run(std::function<void()> task);
  // Any thread. Runs `task` on the main thread: through the main queue, or
  // sooner, within `drain`, should the main thread be waiting there.
  void onMain(std::function<void()> task);

  // Waits until every ticket taken has been answered and the writer thread has
  // nothing left to do, at most a few seconds. On the main thread it carries out
  // `onMain` tasks meanwhile, so work that needs the main thread midway cannot
  // stall the wait.
  void drain();

 private:
  void serve();
  void runMainTasks();

  EventWriter& out_;
  MainQueue& queue_;

  // Protects everything below.
  std::mutex lock_;
  std::condition_variable workCame_;  // writer: work queued or stopping
  std::condition_variable progress_;  // drain: an answer said, a main task queued, work done
  std::deque<std::function<void()>> work_;
  std::deque<std::function<void()>> mainTasks_;
  std::map<std::uint64_t, Event> waiting_;  // answers ready before an earlier one
  std::uint64_t nextToSay_ = 0;
  std::uint64_t taken_ = 0;  // tickets handed out
  bool busy_ = false;        // the writer is running a task
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace wrenmoor
