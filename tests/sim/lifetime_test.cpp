/*
 * Checks when the process ends by itself, because its parent is gone or its display has changed.
 * The cases start a command harness, alter the simulated process or windows, let queued work run,
 * then read the exit status and the events sent. A lost parent gives status 0 and no further
 * event, while a lost or moved display gives status 3 after a "failed" event.
 */
#include <gtest/gtest.h>

#include "command_harness.h"

namespace wrenmoor {
namespace {

TEST(ParentWatch, ALiveParentKeepsTheProcess) {
  CommandHarness h;
  h.begin();
  h.advance(10);
  EXPECT_FALSE(h.exitStatus());
}

TEST(ParentWatch, EndsAtTheNextTickWhenTheParentIsGoneOrNotTheParent) {
  for (const bool reparented : {true, false}) {
    SCOPED_TRACE(reparented ? "reparented" : "parent cannot be signalled");
    CommandHarness h;
    const double started = h.now();
    h.begin();
    // Stops between two ticks, so a change made at 2.5 s is noticed at 3.0 s and not at once.
    h.advance(2.5);
    if (reparented) {
      h.sim.process().setParentPid(1);  // adopted: the parent we were given is gone
    } else {
      h.sim.process().setSignalable(h.options.parentPID, false);
    }
    h.advance(10);
    EXPECT_EQ(h.exitStatus(), 0);
    EXPECT_NEAR(*h.exitAfter(started), 3.0, 1e-9) << "the tick after the change, on the whole second";
    EXPECT_EQ(h.kinds(), std::vector<std::string>{"ready"}) << "no event on this exit";
  }
}

TEST(ParentWatch, ALivePidThatIsNotTheParentEndsAtTheFirstTick) {
  CommandHarness h;
  h.options.parentPID = 777;  // alive (signallable) but not our parent
  // With the pid signallable, the comparison with the real parent is what must end the process.
  h.sim.process().setSignalable(777, true);
  const double started = h.now();
  h.begin();
  h.advance(0.99);
  EXPECT_FALSE(h.exitStatus());
  h.advance(1);
  EXPECT_EQ(h.exitStatus(), 0);
  EXPECT_NEAR(*h.exitAfter(started), 1.0, 1e-9);
}

TEST(DisplayChange, FailsWhenTheDisplayMovesOrGoesAndNotWhenItStays) {
  struct Case {
    const char* name;
    std::vector<ScreenInfo> after;
    bool fails;
  };
  const ScreenInfo same = StageHarness::defaultScreen();
  ScreenInfo moved = same;
  moved.frame.x = 1920;
  ScreenInfo other = same;
  // Same frame under another id: listed first it must not hide the real display, and alone it
  // counts as removal.
  other.display = DisplayId{99};
  ScreenInfo rescaled = same;
  rescaled.backingScale = 2;  // the frame in points is what counts
  for (const Case& c : {Case{"same frame", {other, same}, false}, Case{"rescaled", {rescaled}, false},
                        Case{"moved", {moved}, true}, Case{"removed", {other}, true}, Case{"none", {}, true}}) {
    SCOPED_TRACE(c.name);
    CommandHarness h;
    h.begin();
    h.sim.windows().changeScreens(c.after);
    h.sim.queue().runUntilIdle();
    if (c.fails) {
      EXPECT_EQ(h.events().back(), nlohmann::json::parse(R"({"e":"failed","why":"display-changed"})"));
      EXPECT_EQ(h.exitStatus(), 3);
    } else {
      EXPECT_EQ(h.kinds(), std::vector<std::string>{"ready"});
      EXPECT_FALSE(h.exitStatus());
    }
  }
}

}  // namespace
}  // namespace wrenmoor
