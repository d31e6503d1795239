/*
 * Feeds raw command lines to a stage through the harness and checks what each does to the stage,
 * the simulated windows and the capture, and which events come back. Each test calls begin()
 * first, which already yields the "ready" event, so an event list holding only "ready" means the
 * commands got no answer.
 */
#include <gtest/gtest.h>

#include "command_harness.h"

namespace wrenmoor {
namespace {

// The lines cover broken JSON, values that aren't objects, a missing, non-text or wrongly cased
// "t", invalid UTF-8, and a stage whose pic is absent or only 1 wide.
TEST(Dispatch, MalformedLinesAreAnsweredByNothingAndLaterCommandsStillWork) {
  CommandHarness h;
  Stage& stage = h.begin();
  for (const char* line : {"", "{", "[]", "5", R"("stage")", R"({"x":1})", R"({"t":5})", R"({"t":"Stage"})",
                           R"({"t":"shot","path":"/x")", "{\"t\":\"shot\",\"path\":\"\xff\"}", R"({"t":"stage"})",
                           R"({"t":"stage","pic":{"x":0,"y":0,"width":1,"height":50}})"}) {
    h.send(line);
  }
  EXPECT_FALSE(stage.starting());
  EXPECT_EQ(h.kinds(), std::vector<std::string>{"ready"});

  // No stage has started, so a valid shot is answered with "no-frame"; that answer shows the
  // dispatcher outlived the bad lines.
  h.send(R"({"t":"shot","path":"/nowhere.png"})");
  const auto events = h.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], nlohmann::json::parse(R"({"e":"shot","path":"/nowhere.png","ok":false,"why":"no-frame"})"));
  EXPECT_FALSE(h.exitStatus());
}

TEST(Dispatch, ExcludeReplacesTheSetByItsNumberRules) {
  CommandHarness h;
  Stage& stage = h.begin();
  const std::string pic = R"("pic":{"x":0,"y":0,"width":100,"height":100})";
  h.send(R"({"t":"stage",)" + pic + R"(,"exclude":[5,"6",7.9,0,-3,4294967295,4294967294.5]})");
  // Fractions are cut off, so 7.9 gives 7 and 4294967294.5 gives 4294967294; the text "6", 0, -3
  // and 4294967295 are dropped.
  EXPECT_EQ(stage.explicitIds(), (std::set<WindowId>{WindowId{5}, WindowId{7}, WindowId{4294967294}}));

  h.send(R"({"t":"stage",)" + pic + R"(,"exclude":"9"})");
  EXPECT_EQ(stage.explicitIds().size(), 3u) << "exclude given as text leaves the set";
  h.send(R"({"t":"stage","exclude":[1,2]})");
  EXPECT_EQ(stage.explicitIds().size(), 3u) << "no usable pic changes nothing";
  h.send(R"({"t":"stage",)" + pic + R"(,"exclude":[]})");
  EXPECT_TRUE(stage.explicitIds().empty());
}

TEST(Dispatch, TheFirstStageStartsOnceAndLaterOnesOnlyUpdateWhileStarting) {
  CommandHarness h;
  Stage& stage = h.begin();
  h.send(R"({"t":"stage","pic":{"x":0,"y":0,"width":100,"height":100},"exclude":[3]})");
  EXPECT_TRUE(stage.starting());
  // The count stays at 1 after the second stage command below, which shows that it only updates
  // the pending start.
  EXPECT_EQ(h.sim.capture().contentRequests(), 1u);

  // A leave before the first frame is under way until its fade is over.
  h.send(R"({"t":"leave"})");
  ASSERT_TRUE(stage.leaving());
  h.send(R"({"t":"stage","pic":{"x":5,"y":6,"width":70,"height":80},"exclude":[4]})");
  EXPECT_EQ(h.sim.capture().contentRequests(), 1u);
  EXPECT_EQ(stage.pic(), (Rect{5, 6, 70, 80}));
  EXPECT_EQ(stage.explicitIds(), std::set<WindowId>{WindowId{4}});
  // A new stage command also calls off the leave under way.
  EXPECT_FALSE(stage.leaving());
}

TEST(Dispatch, ThroughSetsWhetherClicksPassThePanel) {
  CommandHarness h;
  h.begin();
  EXPECT_TRUE(h.sim.windows().panel()->ignoresMouseEvents);
  h.send(R"({"t":"through","on":false})");
  EXPECT_FALSE(h.sim.windows().panel()->ignoresMouseEvents);
  h.send(R"({"t":"through","on":"no"})");
  EXPECT_TRUE(h.sim.windows().panel()->ignoresMouseEvents) << "a non-boolean reads as the default, true";
  h.send(R"({"t":"through","on":false})");
  // A missing "on" must also read as true, so the panel is first set to false to make the change
  // visible.
  h.send(R"({"t":"through"})");
  EXPECT_TRUE(h.sim.windows().panel()->ignoresMouseEvents);
  EXPECT_EQ(h.kinds(), std::vector<std::string>{"ready"}) << "through is never answered";
}

}  // namespace
}  // namespace wrenmoor
