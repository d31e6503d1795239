#include "stage/shot_writer.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/sim/sim_queue.h"
#include "stage_harness.h"

namespace wrenmoor {
namespace {

using Turn = ShotWriter::Turn;

Event answerFor(const std::string& path) { return Event("shot").with("path", path); }
Event unwritten(const std::string& path) { return Event("shot").with("path", path + " unwritten"); }

// The writer, its main queue on a manual clock, and what it said.
struct Writer {
  // The paths of the events said so far, in order; "end" for the end's own event.
  std::vector<std::string> said() const {
    std::vector<std::string> paths;
    for (const auto& event : log.events()) paths.push_back(event.value("path", "end"));
    return paths;
  }
  // Says the end's own event, as the stage's last event is said.
  std::function<void()> sayEnd() {
    return [this] {
      ++ends;
      out.say(Event("gone"));
    };
  }
  // Ticket `path` of `turn`, with its unwritten answer.
  ShotWriter::Ticket take(Turn turn, const std::string& path) { return writer.take(turn, unwritten(path)); }

  SimQueue queue;
  EventLog log;
  EventWriter out{log.fd()};
  int ends = 0;
  ShotWriter writer{out, queue};  // last: its thread ends before the rest goes
};

// Answers asked in turn come in the order asked, whichever is ready first; an
// answer taken as ready comes at once, and neither waits for those asked in
// turn nor holds them back.
TEST(ShotWriter, EachAnswerTakesItsTurn) {
  Writer w;
  const auto first = w.take(Turn::asked, "first");
  const auto screen = w.take(Turn::ready, "screen");
  const auto second = w.take(Turn::asked, "second");
  const auto lateScreen = w.take(Turn::ready, "late screen");

  w.writer.answer(second, answerFor("second"));
  w.writer.answer(screen, answerFor("screen"));
  EXPECT_EQ(w.said(), std::vector<std::string>{"screen"}) << "the second came before the first";

  w.writer.answerLater(first, [] { return answerFor("first"); });
  w.writer.waitIdle();
  EXPECT_EQ(w.said(), (std::vector<std::string>{"screen", "first", "second"}));
  w.writer.answer(lateScreen, answerFor("late screen"));
  w.writer.answer(first, answerFor("first again"));
  EXPECT_EQ(w.said(), (std::vector<std::string>{"screen", "first", "second", "late screen"}));
}

// The end waits, with the main loop running on, for every answer owed, those
// of shots asked meanwhile included; with nothing owed it does not wait.
TEST(ShotWriter, TheEndComesOnceEveryAnswerOwedIsSaid) {
  Writer w;
  const auto frame = w.take(Turn::asked, "frame");
  const auto screen = w.take(Turn::ready, "screen");
  w.writer.atEnd(w.sayEnd());

  w.writer.answerLater(frame, [] { return answerFor("frame"); });
  w.writer.waitIdle();
  w.queue.runUntilIdle();
  const auto askedMeanwhile = w.take(Turn::asked, "meanwhile");
  w.writer.answer(screen, answerFor("screen"));
  w.queue.runUntilIdle();
  EXPECT_EQ(w.ends, 0) << "the end came with a shot still owed";

  w.writer.answer(askedMeanwhile, answerFor("meanwhile"));
  w.queue.runUntilIdle();
  EXPECT_EQ(w.said(), (std::vector<std::string>{"frame", "screen", "meanwhile", "end"}));
  w.queue.advance(ShotWriter::ANSWER_BOUND * 2);
  EXPECT_EQ(w.ends, 1) << "the bound ran out after the end as well";

  Writer idle;
  idle.writer.atEnd(idle.sayEnd());
  EXPECT_EQ(idle.ends, 1);
}

// Shots that never finish hold the end for ANSWER_BOUND, not longer; then each
// is answered as not written, in turn, and nothing is said or written for any
// shot after the end.
TEST(ShotWriter, WhenTheBoundRunsOutTheUnfinishedAreAnsweredAsNotWritten) {
  Writer w;
  const auto stuck = w.take(Turn::asked, "stuck");
  const auto behindStuck = w.take(Turn::asked, "behind");
  const auto screen = w.take(Turn::ready, "screen");
  w.writer.answer(behindStuck, answerFor("behind"));
  w.writer.atEnd(w.sayEnd());

  w.queue.advance(ShotWriter::ANSWER_BOUND - Seconds{0.001});
  EXPECT_TRUE(w.said().empty());
  w.queue.advance(Seconds{0.001});
  const std::vector<std::string> atEnd{"stuck unwritten", "behind", "screen unwritten", "end"};
  EXPECT_EQ(w.said(), atEnd);

  std::atomic<bool> worked = false;
  w.writer.answerLater(screen, [&] {
    worked = true;
    return answerFor("screen");
  });
  w.writer.answer(stuck, answerFor("stuck"));
  const auto afterTheEnd = w.take(Turn::asked, "after");
  w.writer.answerLater(afterTheEnd, [&] {
    worked = true;
    return answerFor("after");
  });
  w.writer.waitIdle();
  w.queue.runUntilIdle();
  EXPECT_FALSE(worked) << "a shot answered as not written was written after all";
  EXPECT_EQ(w.said(), atEnd);
  EXPECT_EQ(w.ends, 1);
}

}  // namespace
}  // namespace wrenmoor
