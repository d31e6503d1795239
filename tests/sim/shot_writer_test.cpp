#include "stage/shot_writer.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/sim/sim_queue.h"
#include "stage_harness.h"

namespace wrenmoor {
namespace {

std::vector<std::string> pathsOf(const EventLog& log) {
  std::vector<std::string> paths;
  for (const auto& event : log.events()) paths.push_back(event.value("path", ""));
  return paths;
}

Event answerFor(const std::string& path) { return Event("shot").with("path", path); }

// Answers come in the order the tickets were taken, whichever is ready first,
// and the wait at the end does the main thread's part of a shot itself.
TEST(ShotWriter, AnswersInTheOrderAskedAndDrainDoesTheMainThreadsPart) {
  SimQueue queue;
  EventLog log;
  EventWriter out(log.fd());
  ShotWriter writer(out, queue);

  const auto first = writer.take();
  const auto second = writer.take();
  const auto third = writer.take();
  // The first needs the main thread midway, as a "layers" shot of a server frame does.
  std::promise<void> handedToMain;
  writer.run([&] {
    writer.onMain([&] { writer.answerLater(first, [] { return answerFor("first"); }); });
    handedToMain.set_value();
  });
  writer.answer(second, answerFor("second"));
  writer.answerLater(third, [] { return answerFor("third"); });
  handedToMain.get_future().wait();
  EXPECT_TRUE(log.events().empty()) << "an answer came before the first";

  writer.drain();
  EXPECT_EQ(pathsOf(log), (std::vector<std::string>{"first", "second", "third"}));
}

}  // namespace
}  // namespace wrenmoor
