/*
 * Drives the stage through simulated time and checks how it ends, by a leave command or by a
 * failure. The leave tests send JSON commands through the harness, note the time of sending,
 * advance the clock well past the end and then compare the exit time and the last event. The
 * finish tests call the stage directly and check that the first ending decides both the events and
 * the exit status.
 */
#include <gtest/gtest.h>

#include "command_harness.h"
#include "stage/tunables.h"

namespace wrenmoor {
namespace {

struct LeaveCase {
  // Also the test's name suffix, so it has to be unique and alphanumeric.
  const char* name;
  // Whether a stage command plays for a second before the leave; without it there is no move to
  // undo.
  bool play;
  const char* command;
  bool reduceMotion;
  // Simulated seconds from sending the command to the exit.
  double exitsAfter;
  bool returns;  // the picture animates back over the whole display
  friend void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.name; }
};

class LeaveTiming : public ::testing::TestWithParam<LeaveCase> {};

TEST_P(LeaveTiming, PictureReturnsThenFadesThenGone) {
  const LeaveCase& c = GetParam();
  CommandHarness h;
  h.options.fake = true;
  Stage& stage = h.begin();
  if (c.play) {
    h.send(R"({"t":"stage","pic":{"x":100,"y":100,"width":640,"height":360}})");
    h.advance(1.0);
    ASSERT_TRUE(stage.playing());
  }
  // Shown first, so that the hidden check below proves the leave hid it.
  h.send(R"({"t":"pointer","on":true,"x":5,"y":5})");
  // Set only after the picture has moved in, so it bears on the leave alone.
  h.sim.windows().setReduceMotion(c.reduceMotion);
  const double sent = h.now();
  h.send(c.command);

  EXPECT_TRUE(stage.leaving());
  EXPECT_TRUE(stage.ptr().hidden()) << "the pointer hides at once";
  const auto& back = stage.picture().positionAnimation();
  // The move in began at least a second earlier; only an animation begun at the moment of sending
  // counts as the return.
  const bool returned = back && back->begin.time_since_epoch().count() == sent;
  EXPECT_EQ(returned, c.returns);
  if (c.returns) {
    EXPECT_EQ(back->duration, Seconds{0.42});
    EXPECT_EQ(back->curve, MOVE_CURVE);
    EXPECT_EQ(stage.picture().frame(), stage.root().bounds());
  }

  h.advance(5);
  EXPECT_EQ(h.exitStatus(), 0);
  ASSERT_TRUE(h.exitAfter(sent));
  EXPECT_NEAR(*h.exitAfter(sent), c.exitsAfter, 1e-9);
  const auto& fade = stage.night().opacityAnimation();
  ASSERT_TRUE(fade);
  EXPECT_EQ(fade->duration, FADE_S);
  EXPECT_EQ(fade->curve, TimingCurve::linear());
  EXPECT_EQ(stage.night().opacity(), 0);
  EXPECT_EQ(stage.picture().opacity(), 0);
  EXPECT_EQ(h.kinds().back(), "gone");
  EXPECT_TRUE(h.sim.process().laterExits().empty());
  EXPECT_FALSE(h.sim.windows().panel()->shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeaveTiming,
    ::testing::Values(LeaveCase{"Animated", true, R"({"t":"leave"})", false, 0.70, true},
                      LeaveCase{"Now", true, R"({"t":"leave","now":true})", false, 0.26, false},
                      LeaveCase{"NowAsNumberIsNotTrue", true, R"({"t":"leave","now":1})", false, 0.70, true},
                      LeaveCase{"ReducedMotion", true, R"({"t":"leave"})", true, 0.26, false},
                      LeaveCase{"BeforeTheFirstFrame", false, R"({"t":"leave"})", false, 0.26, false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Leave, ASecondLeaveIsIgnoredAndGoneComesOnce) {
  CommandHarness h;
  h.playing();
  const double sent = h.now();
  h.send(R"({"t":"leave"})");
  h.advance(0.3);
  h.send(R"({"t":"leave","now":true})");
  h.advance(5);
  EXPECT_NEAR(*h.exitAfter(sent), 0.70, 1e-9);
  EXPECT_EQ(std::ranges::count(h.kinds(), "gone"), 1);
}

TEST(Leave, AStageCommandDuringTheLeaveDoesNotCallItBack) {
  CommandHarness h;
  Stage& stage = h.playing();
  const double sent = h.now();
  h.send(R"({"t":"leave"})");
  h.advance(0.1);
  h.send(R"({"t":"stage","pic":{"x":0,"y":0,"width":300,"height":200}})");
  // The flag is cleared, yet the exit already under way still comes at its time.
  EXPECT_FALSE(stage.leaving());
  h.advance(5);
  EXPECT_NEAR(*h.exitAfter(sent), 0.70, 1e-9);
  EXPECT_EQ(h.kinds().back(), "gone");
}

TEST(Finish, OnlyTheFirstCallSpeaksAndItsCodeIsKept) {
  CommandHarness h;
  Stage& stage = h.begin();
  stage.fail(std::string(70, 'w') + "tail");
  stage.finish(0, Event("gone"));
  stage.fail("second");
  const auto events = h.events();
  ASSERT_EQ(events.size(), 2u);
  // The word has 74 characters and is cut to its first 60, so the tail is lost.
  EXPECT_EQ(events[1]["why"], std::string(60, 'w'));
  // The failure's status stands although the later finish passed 0.
  EXPECT_EQ(h.exitStatus(), 3);
}

TEST(Finish, LeaveAfterTheEndDoesNothing) {
  CommandHarness h;
  Stage& stage = h.begin();
  stage.fail("no-frame");
  stage.leave(false);
  EXPECT_FALSE(stage.leaving());
  EXPECT_EQ(h.kinds(), (std::vector<std::string>{"ready", "failed"}));
}

TEST(Finish, FailureWordsAreCutByCharactersNotBytes) {
  CommandHarness h;
  Stage& stage = h.begin();
  std::string word;
  for (int i = 0; i < 61; ++i) word += "\xc3\xa9";  // é, two bytes each
  stage.fail(word);
  // 61 characters are 122 bytes; keeping 60 leaves 120, where a cut at 60 bytes would leave only
  // 30 characters.
  EXPECT_EQ(h.events().back()["why"].get<std::string>().size(), 120u);
}

}  // namespace
}  // namespace wrenmoor
