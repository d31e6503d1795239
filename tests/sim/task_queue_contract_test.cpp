// What every TaskQueue promises, checked on the simulated queue (manual clock)
// and on the real event loop (steady clock, served by a thread of its own).
// Each case begins as a task on the serving thread and ends by adding "end";
// cases that show something must not run put "end" after the time it would
// have run, so that only ordering is checked, never how long anything took.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/task_queue.h"
#include "platform/sim/sim_queue.h"
#include "queue_harness.h"

namespace wrenmoor {
namespace {

using namespace std::chrono_literals;

// A pipe whose read end never blocks.
class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0 || ::fcntl(fds_[0], F_SETFL, O_NONBLOCK) != 0)
      throw std::runtime_error("no pipe could be made");
  }
  ~Pipe() {
    for (const int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int readEnd() const { return fds_[0]; }
  void write(const std::string& bytes) {
    if (::write(fds_[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("the pipe took less than was written");
  }
  // Everything the pipe holds now.
  std::string readAll() {
    std::string bytes;
    char buffer[64];
    ssize_t n = 0;
    while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(n));
    return bytes;
  }
  void closeWriteEnd() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

// One case's world: the queue, the trace, a pipe, and the threads it started,
// which the driver joins before it looks at the trace.
struct Scenario {
  TaskQueue& queue;
  Trace& trace;
  Pipe pipe;
  std::vector<std::thread> others;

  void add(std::string entry) { trace.add(std::move(entry)); }
  std::function<void()> mark(std::string entry) { return trace.mark(std::move(entry)); }
};

struct Contract {
  const char* name;
  std::function<void(Scenario&)> begin;  // runs as a task on the serving thread
  std::vector<std::string> expected;
};

void PrintTo(const Contract& c, std::ostream* out) { *out << c.name; }

std::vector<std::string> numbered(const std::string& prefix, int count) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

std::vector<std::string> postsInOrder() {
  std::vector<std::string> expected{"serving thread 1"};
  for (std::string& entry : numbered("other thread ", 200)) expected.push_back(std::move(entry));
  expected.insert(expected.end(), {"serving thread 2", "end"});
  return expected;
}

const Contract CONTRACTS[] = {
    {"PostsRunInTheirOrderFromAnyThread",
     [](Scenario& s) {
       s.queue.post(s.mark("serving thread 1"));
       std::thread([&s] {
         for (int i = 0; i < 200; ++i) s.queue.post(s.mark("other thread " + std::to_string(i)));
       }).join();
       s.queue.post(s.mark("serving thread 2"));
       s.queue.post(s.mark("end"));
     },
     postsInOrder()},

    // The real loop sleeps until the hour is up unless the post wakes it.
    {"APostFromAnotherThreadWakesALoopWaitingForALaterTimer",
     [](Scenario& s) {
       s.queue.postAfter(1h, s.mark("an hour later"));
       s.others.emplace_back([&s] {
         s.queue.post(s.mark("woken"));
         s.queue.post(s.mark("end"));
       });
     },
     {"woken", "end"}},

    {"TasksPostedByATaskRunAfterTheTasksAlreadyPosted",
     [](Scenario& s) {
       s.queue.post([&s] {
         s.add("first");
         s.queue.post([&s] {
           s.add("posted by first");
           s.queue.post(s.mark("end"));
         });
       });
       s.queue.post(s.mark("second"));
     },
     {"first", "second", "posted by first", "end"}},

    // Due times 100 ms apart, so that a loop thread held up between two
    // postAfter calls still makes them in the order of their delays.
    {"TimersRunInDueOrderAndTimersDueTogetherInTheOrderMade",
     [](Scenario& s) {
       s.queue.postAfter(200ms, s.mark("late"));
       s.queue.postAfter(0ms, s.mark("now 1"));
       s.queue.postAfter(100ms, s.mark("soon"));
       s.queue.postAfter(0ms, s.mark("now 2"));
       s.queue.postAfter(0ms, s.mark("now 3"));
       s.queue.postAfter(300ms, s.mark("end"));
     },
     {"now 1", "now 2", "now 3", "soon", "late", "end"}},

    {"ACancelledTimerNeverRunsAndAOneShotIsNoLongerPendingOnceItRuns",
     [](Scenario& s) {
       Cancellable dropped = s.queue.postAfter(10ms, s.mark("dropped"));
       s.add(dropped.pending() ? "pending" : "not pending");
       dropped.cancel();
       s.add(dropped.pending() ? "pending once cancelled" : "not pending once cancelled");
       // Due with its canceller: both may run in one turn.
       auto victim = std::make_shared<Cancellable>();
       s.queue.postAfter(20ms, [&s, victim] {
         s.add("canceller");
         victim->cancel();
       });
       *victim = s.queue.postAfter(20ms, s.mark("cancelled by the canceller"));
       auto once = std::make_shared<Cancellable>();
       *once = s.queue.postAfter(30ms, [&s, once] { s.add(once->pending() ? "pending while running" : "running"); });
       s.queue.postAfter(130ms, s.mark("end"));
     },
     {"pending", "not pending once cancelled", "canceller", "running", "end"}},

    {"ARepeatRunsUntilCancelledFromItsOwnTask",
     [](Scenario& s) {
       auto tick = std::make_shared<Cancellable>();
       auto count = std::make_shared<int>(0);
       *tick = s.queue.repeat(5ms, 5ms, [&s, tick, count] {
         s.add("tick " + std::to_string(++*count) + (tick->pending() ? "" : " not pending"));
         if (*count < 3) return;
         tick->cancel();
         s.queue.postAfter(100ms, s.mark("end"));
       });
     },
     {"tick 1", "tick 2", "tick 3", "end"}},

    // The cancel falls well between the first two ticks; "end" comes after
    // the second would have.
    {"ARepeatCancelledByAnotherTaskStops",
     [](Scenario& s) {
       auto tick = std::make_shared<Cancellable>();
       *tick = s.queue.repeat(0ms, 200ms, s.mark("tick"));
       s.queue.postAfter(50ms, [&s, tick] {
         s.add("cancel");
         tick->cancel();
         s.queue.postAfter(300ms, s.mark("end"));
       });
     },
     {"tick", "cancel", "end"}},

    {"OnlyTheServingThreadIsTheMainThread",
     [](Scenario& s) {
       s.add(s.queue.onQueueThread() ? "serving thread: main" : "serving thread: not main");
       bool other = true;
       std::thread([&] { other = s.queue.onQueueThread(); }).join();
       s.add(other ? "other thread: main" : "other thread: not main");
       s.queue.post(s.mark("end"));
     },
     {"serving thread: main", "other thread: not main", "end"}},

    // Written by another thread, so that the real loop may be asleep in its wait.
    {"AReadableDescriptorIsServedUntilItsWatchIsCancelled",
     [](Scenario& s) {
       auto watch = std::make_shared<Cancellable>();
       *watch = s.queue.watchReadable(s.pipe.readEnd(), [&s, watch] {
         s.add("read " + s.pipe.readAll());
         watch->cancel();
         s.pipe.write("more");
         s.queue.postAfter(100ms, [&s] {
           s.add("left unread: " + s.pipe.readAll());
           s.add("end");
         });
       });
       s.others.emplace_back([&s] { s.pipe.write("abc"); });
     },
     {"read abc", "left unread: more", "end"}},

    // Enough watches added from inside a callback to move the list that holds them.
    {"WatchesAddedByAWatchAreServedFromTheNextWait",
     [](Scenario& s) {
       auto first = std::make_shared<Cancellable>();
       auto added = std::make_shared<std::vector<Cancellable>>();
       *first = s.queue.watchReadable(s.pipe.readEnd(), [&s, first, added] {
         s.add("read " + s.pipe.readAll());
         first->cancel();
         for (int i = 0; i < 16; ++i)
           added->push_back(s.queue.watchReadable(s.pipe.readEnd(), [&s, added] {
             s.add("added read " + s.pipe.readAll());
             for (Cancellable& watch : *added) watch.cancel();
             s.queue.post(s.mark("end"));
           }));
         s.pipe.write("more");
       });
       s.others.emplace_back([&s] { s.pipe.write("abc"); });
     },
     {"read abc", "added read more", "end"}},

    {"AHungUpDescriptorCountsAsReadable",
     [](Scenario& s) {
       s.pipe.closeWriteEnd();
       auto watch = std::make_shared<Cancellable>();
       *watch = s.queue.watchReadable(s.pipe.readEnd(), [&s, watch] {
         watch->cancel();
         s.add("hung up");
         s.queue.post(s.mark("end"));
       });
     },
     {"hung up", "end"}},
};

// A queue of one kind and the way the test lets it serve a scenario to its end.
class ServedQueue {
 public:
  virtual ~ServedQueue() = default;
  virtual TaskQueue& queue() = 0;
  // Serves until the scenario's work is done, its threads joined and nothing
  // more runs; false when the real loop never reached "end".
  virtual bool serve(Scenario& scenario) = 0;
};

// Virtual time: advancing far past every delay a case uses runs all its work.
class Simulated final : public ServedQueue {
 public:
  TaskQueue& queue() override { return queue_; }
  bool serve(Scenario& s) override {
    queue_.advance(PAST_EVERY_DELAY);
    // What the case's threads posted or wrote after the first turn is served in the next.
    for (std::thread& t : s.others) t.join();
    queue_.advance(PAST_EVERY_DELAY);
    return true;
  }

 private:
  static constexpr Seconds PAST_EVERY_DELAY{10};
  SimQueue queue_;
};

// Real time on a loop made on the test's thread and served on another.
class Real final : public ServedQueue {
 public:
  Real() { loopThread_.start(); }
  TaskQueue& queue() override { return loopThread_.loop(); }
  bool serve(Scenario& s) override {
    const bool ended = s.trace.await("end", LOOP_BOUND);
    loopThread_.stopAndJoin();
    for (std::thread& t : s.others) t.join();
    return ended;
  }

 private:
  LoopThread loopThread_;
};

enum class Kind { Simulated, Real };

void PrintTo(Kind kind, std::ostream* out) { *out << (kind == Kind::Simulated ? "Simulated" : "Real"); }

std::unique_ptr<ServedQueue> make(Kind kind) {
  if (kind == Kind::Simulated) return std::make_unique<Simulated>();
  return std::make_unique<Real>();
}

class TaskQueueContract : public testing::TestWithParam<std::tuple<Kind, Contract>> {};

TEST_P(TaskQueueContract, Holds) {
  const Kind kind = std::get<0>(GetParam());
  const Contract& contract = std::get<1>(GetParam());
  const std::unique_ptr<ServedQueue> served = make(kind);
  Trace trace;
  Scenario scenario{served->queue(), trace, {}, {}};
  served->queue().post([&] { contract.begin(scenario); });
  EXPECT_TRUE(served->serve(scenario)) << "the loop never came to the end; it ran: "
                                       << testing::PrintToString(trace.entries());
  EXPECT_EQ(trace.entries(), contract.expected);
}

std::string caseName(const testing::TestParamInfo<TaskQueueContract::ParamType>& param) {
  return testing::PrintToString(std::get<Kind>(param.param)) + "_" + std::get<Contract>(param.param).name;
}

INSTANTIATE_TEST_SUITE_P(EveryQueue, TaskQueueContract,
                         testing::Combine(testing::Values(Kind::Simulated, Kind::Real), testing::ValuesIn(CONTRACTS)),
                         caseName);

}  // namespace
}  // namespace wrenmoor
