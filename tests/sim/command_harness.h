#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "host/line_cutter.h"
#include "stage/startup.h"
#include "stage_harness.h"

namespace wrenmoor {

// The stage as the program runs it, fed command lines through the real cutter
// and decoder, on a clock that moves only when told.
class CommandHarness : public StageHarness {
 public:
  using StageHarness::StageHarness;

  // Start-up; the test fails when it gives no stage.
  Stage& begin() {
    Stage* s = start();
    if (s == nullptr) throw std::runtime_error("start-up gave no stage");
    cutter.emplace(commandCutter(*s));
    return *s;
  }
  // One line as the parent writes it, handled at once as the main thread would,
  // with every shot it asked for answered (but for what the capture service holds).
  void send(std::string_view line) {
    cutter->append(std::string(line) + "\n");
    settle();
  }
  // Runs the main queue and lets the shot writer's thread catch up, by turns,
  // until neither has anything left to do; the clock does not move.
  void settle() {
    sim.queue().runUntilIdle();
    if (!stage) return;
    // The writer hands work back to the main queue only while it runs: once it
    // is idle, a main queue with nothing to run has nothing coming either.
    do stage->waitForShotWriter();
    while (sim.queue().runUntilIdle());
  }
  void advance(double seconds) { sim.queue().advance(Seconds{seconds}); }
  double now() const { return sim.queue().now().time_since_epoch().count(); }
  // Seconds from `since` to the exit, when there was one.
  std::optional<double> exitAfter(double since) const {
    const auto t = sim.process().exitTime();
    if (!t) return std::nullopt;
    return t->time_since_epoch().count() - since;
  }
  // The kinds of all events so far, in order.
  std::vector<std::string> kinds() const {
    std::vector<std::string> kinds;
    for (const auto& e : events()) kinds.push_back(e.value("e", ""));
    return kinds;
  }
  // A fake stage that has gone through its reveal and placement with `pic`.
  Stage& playing(std::string_view pic = R"({"x":100,"y":100,"width":640,"height":360})") {
    options.fake = true;
    Stage& s = begin();
    send(std::string(R"({"t":"stage","pic":)") + std::string(pic) + "}");
    advance(0.05);
    EXPECT_TRUE(s.playing());
    return s;
  }

  std::optional<LineCutter> cutter;
};

}  // namespace wrenmoor
