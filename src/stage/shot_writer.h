#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/task_queue.h"
#include "host/event_writer.h"

namespace wrenmoor {

// Answers snapshots without stalling the live picture: the slow parts of a
// shot (reading pixels back from the X server, encoding the PNG, writing the
// file) run on a writer thread of its own. Every shot asked is owed one answer,
// and at the end every answer owed is said before the last event, within one
// bounded wait.
class ShotWriter {
 public:
  // One answer owed, taken when a shot is asked.
  enum class Ticket : std::uint64_t {};
  // When an answer may be said.
  enum class Turn {
    asked,  // after every earlier `asked` answer, whichever is ready first
    ready,  // as soon as it is ready: it neither waits for nor delays any other
  };
  // Work for the writer thread; it gives the answer for its ticket.
  using Work = std::function<Event()>;

  // The longest wait at the end for answers still owed: a file system or an X
  // server that stopped answering must not keep the process from ending.
  static constexpr Seconds ANSWER_BOUND{5};

  ShotWriter(EventWriter& out, TaskQueue& queue);
  // Lets queued work finish, then joins the writer thread, if one was started.
  ~ShotWriter();
  ShotWriter(const ShotWriter&) = delete;
  ShotWriter& operator=(const ShotWriter&) = delete;

  // Main thread. Owes an answer taking `turn`; `unanswered` is said in its
  // stead should the end's wait run out first. Once the end has come (`atEnd`
  // ran its task) the ticket is owed nothing: no work or answer for it happens.
  Ticket take(Turn turn, Event unanswered);
  // Any thread. Runs `work` on the writer thread and says its answer in its
  // turn; the work does not run when the ticket is owed nothing by then.
  void answerLater(Ticket ticket, Work work);
  // Any thread. Says `answer` for `ticket` in its turn, or nothing when the
  // ticket is owed nothing (answered already, or at the end).
  void answer(Ticket ticket, Event answer);
  // Any thread. Runs `task` on the writer thread after what was queued before.
  void run(std::function<void()> task);

  // Main thread, once. Runs `last` on the main thread once every answer owed
  // (those of shots asked meanwhile included) has been said, at once when none
  // is, or when ANSWER_BOUND has passed, after saying `unanswered` for each
  // still owed. From then on nothing more is said.
  void atEnd(std::function<void()> last);

  // Any thread but the writer's. Returns once the writer thread has nothing
  // queued and is running nothing (a test's way to let it catch up).
  void waitIdle();

 private:
  struct Owed {
    Turn turn;
    Event unanswered;
    std::optional<Event> answer;  // ready, but an earlier `asked` answer is not
  };

  void serve();
  // Says every answer whose turn has come. Called with lock_ held.
  void sayInTurn();
  // Main thread: every answer has been said, or the wait ran out.
  void settled();
  void waitRanOut();

  EventWriter& out_;
  TaskQueue& queue_;
  Cancellable bound_;  // main thread: the end's wait running out

  // Protects everything below.
  std::mutex lock_;
  std::condition_variable workCame_;  // writer: work queued or stopping
  std::condition_variable idle_;      // waitIdle: the writer finished its work
  std::deque<std::function<void()>> work_;
  std::map<std::uint64_t, Owed> owed_;  // by ticket, so the oldest comes first
  std::uint64_t taken_ = 0;             // tickets handed out
  std::function<void()> last_;          // the end's task, while it waits
  bool ended_ = false;                  // the end's task ran: nothing is owed any more
  bool busy_ = false;                   // the writer is running a task
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace wrenmoor
