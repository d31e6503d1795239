/*
 * Drives the stage through a scripted capture service, from the first request for shareable
 * content to the frames and the filter updates of a running stream. A test sets the script, sends
 * command lines, and then reads what the stage asked of the service and which events it gave the
 * parent. Most scripts answer at once; removing SimRequest::Content from atOnce holds the content
 * request open until answerContent, which lets a test place commands between question and answer.
 * Delivered samples take effect only once the main queue has run.
 */
#include <gtest/gtest.h>

#include "capture_harness.h"

namespace wrenmoor {
namespace {

constexpr WindowId PANEL = SimWindows::DEFAULT_PANEL_NUMBER;
const std::string PIC = R"({"t":"stage","pic":{"x":100,"y":100,"width":640,"height":360}})";

TEST(CaptureStart, EveryFailureOnTheWayIsOneFailedEvent) {
  struct Case {
    const char* name;
    std::function<void(SimCaptureScript&)> script;
    const char* why;
  };
  // An entry spoils one thing in a script that would otherwise succeed, so the reason in the event
  // can be traced to that step. Errors from the service carry their code after the colon, and a
  // missing content without an error reads as code 0.
  const std::vector<Case> cases{
      {"no content, no error", [](auto& s) { s.content.reset(); }, "content:0"},
      {"no content, an error",
       [](auto& s) {
         s.content.reset();
         s.contentError = CaptureError{-3801};
       },
       "content:-3801"},
      {"no such display", [](auto& s) { s.content->displays = {{DisplayId{8}}}; }, "no-display"},
      {"panel not listed", [](auto& s) { s.content->windows.clear(); }, "own-window-unlisted"},
      {"output refused", [](auto& s) { s.addOutputError = CaptureError{1}; }, "output"},
      {"start refused", [](auto& s) { s.startError = CaptureError{-3805}; }, "start:-3805"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandHarness h;
    listDisplayAndPanel(h);
    // Must come after listDisplayAndPanel, which would overwrite the content, and before the stage
    // command, whose requests are answered at once.
    c.script(h.sim.capture().script());
    h.begin();
    h.send(PIC);
    EXPECT_EQ(h.events().back(), (nlohmann::json{{"e", "failed"}, {"why", c.why}}));
    h.advance(1);  // a stream that was made is given its grace to stop
    EXPECT_EQ(h.exitStatus(), 3);
  }
}

TEST(CaptureStart, BuildsTheStreamForThePictureAndTimesOutWithoutAFrame) {
  CommandHarness h({{StageHarness::DISPLAY, {0, 0, 1000, 800}, 2}});
  // The fields are window number, owner and level. 4000 is the parent; its two windows sit at
  // level 100 and just under it at 99. Window 53 has no owner, so even level 900 does not get it
  // excluded.
  listDisplayAndPanel(
      h,
      {{WindowId{50}, 4000, 100}, {WindowId{51}, 4000, 99}, {WindowId{52}, 9, 500}, {WindowId{53}, std::nullopt, 900}});
  // Another display is listed first and the wanted one twice, so the choice has to go by id and
  // put up with duplicates.
  h.sim.capture().script().content->displays = {{DisplayId{1}}, {StageHarness::DISPLAY}, {StageHarness::DISPLAY}};
  Stage& stage = h.begin();
  h.send(R"({"t":"stage","pic":{"x":0,"y":0,"width":301.3,"height":200.2},"exclude":[52,77]})");
  SimStream& stream = *h.sim.capture().latestStream();
  // 301.3 x 200.2 points at scale 2 make 602.6 x 400.4 pixels. The fraction is dropped; rounding
  // to the nearest would give 603.
  EXPECT_EQ(stream.configuration().size, (PixelSize{602, 400}));
  EXPECT_FALSE(stream.configuration().showsCursor);
  EXPECT_EQ(stream.configuration().queueDepth, 5);
  EXPECT_EQ(stream.filter().display.id, StageHarness::DISPLAY);
  // Own panel, the parent's window at the stage level, the named one; not the
  // parent's window below the level, nor the unowned one. The named window
  // not listed yet goes last: it stays out once it exists.
  EXPECT_EQ(stream.filter().excluded, (std::vector<WindowId>{PANEL, WindowId{50}, WindowId{52}, WindowId{77}}));
  EXPECT_EQ(stage.excludedNow(), (std::set<WindowId>{PANEL, WindowId{50}, WindowId{52}}))
      << "only listed windows count as left out now";
  EXPECT_EQ(stream.output(), &stage);
  EXPECT_EQ(stream.startCalls(), 1);

  // The start succeeds but no frame is delivered. The stage is still running at 4.49 s and has
  // failed by 5.49 s, with one event and one stop of the stream.
  h.advance(4.49);
  EXPECT_FALSE(h.exitStatus());
  h.advance(1);
  EXPECT_EQ(h.events().back(), nlohmann::json::parse(R"({"e":"failed","why":"no-frame"})"));
  EXPECT_EQ(std::ranges::count(h.kinds(), "failed"), 1);
  EXPECT_EQ(stream.stopCalls(), 1);
}

TEST(CaptureStart, ALeaveWhileTheContentIsAwaitedAbandonsTheStart) {
  CommandHarness h;
  listDisplayAndPanel(h);
  // Holds the content request open so that the leave arrives before its answer.
  h.sim.capture().script().atOnce.erase(SimRequest::Content);
  Stage& stage = h.begin();
  h.send(PIC);
  h.send(R"({"t":"leave"})");
  // The late answer is a usable one, yet it must not lead to a stream: the parent has already
  // asked to leave and sees only "gone", neither "playing" nor "failed".
  h.sim.capture().answerContent(h.sim.capture().script().content);
  h.sim.queue().runUntilIdle();
  EXPECT_EQ(h.sim.capture().streamsMade(), 0u);
  EXPECT_TRUE(stage.starting());
  h.advance(1);
  EXPECT_EQ(h.kinds(), (std::vector<std::string>{"ready", "gone"}));
}

TEST(FrameIntake, OnlyCompleteFramesReachThePicture) {
  CommandHarness h;
  listDisplayAndPanel(h);
  Stage& stage = h.begin();
  h.send(PIC);
  SimStream& stream = *h.sim.capture().latestStream();
  const SurfaceRef surface = makeSimSurface({4, 4}, {1, 1, 1, 1});
  // Each sample differs from completeFrame() in one respect only: a status of 1, no status, the
  // flag false, audio instead of screen, or no surface. A filter that skips one of these checks
  // would let that sample be counted.
  for (const Sample& dropped :
       {Sample{Sample::Type::Screen, true, 1, surface}, Sample{Sample::Type::Screen, true, std::nullopt, surface},
        Sample{Sample::Type::Screen, false, 0, surface}, Sample{Sample::Type::Audio, true, 0, surface},
        Sample{Sample::Type::Screen, true, 0, {}}}) {
    stream.deliver(dropped);
  }
  h.sim.queue().runUntilIdle();
  EXPECT_EQ(stage.frames(), 0);
  EXPECT_FALSE(stage.last());

  for (int i = 0; i < 3; ++i) stream.deliver(completeFrame());
  h.sim.queue().runUntilIdle();
  EXPECT_EQ(stage.frames(), 3);
  // Three frames arrived, but only the first one announces that the stage is playing.
  EXPECT_EQ(std::ranges::count(h.kinds(), "playing"), 1);
  EXPECT_EQ(stage.picture().contents(), stage.last());

  h.send(R"({"t":"leave"})");
  stream.deliver(completeFrame());
  h.sim.queue().runUntilIdle();
  EXPECT_EQ(stage.frames(), 4) << "frames keep coming while leaving";
  h.advance(1);
  stream.deliver(completeFrame());
  h.sim.queue().runUntilIdle();
  EXPECT_EQ(stage.frames(), 4) << "not after the end";
}

TEST(WindowExclusion, StageCommandsReconfigureOnlyForNewPixelSizesAndRefilterOnChange) {
  CommandHarness h;
  Stage& stage = playingCapture(h);
  SimStream& stream = *h.sim.capture().latestStream();
  // Counts from here on are relative, because starting the stream has already asked for content.
  const size_t asked = h.sim.capture().contentRequests();

  h.send(PIC);
  EXPECT_TRUE(stream.configurationUpdates().empty());
  EXPECT_EQ(h.sim.capture().contentRequests(), asked + 1) << "the same pic still asks for fresh content";
  EXPECT_TRUE(stream.filterUpdates().empty()) << "nothing to leave out changed";

  h.send(R"({"t":"stage","pic":{"x":0,"y":0,"width":640,"height":360}})");
  EXPECT_TRUE(stream.configurationUpdates().empty()) << "moved, same pixels";
  // Half the size on a scale of 1 changes the pixel size from 640 x 360 to 320 x 180, which is
  // what calls for a new configuration; the change of origin before it did not.
  h.send(R"({"t":"stage","pic":{"x":0,"y":0,"width":320,"height":180}})");
  ASSERT_EQ(stream.configurationUpdates().size(), 1u);
  EXPECT_EQ(stream.configurationUpdates()[0].size, (PixelSize{320, 180}));
  EXPECT_EQ(stage.cfgSize(), (Size{320, 180}));

  // 60 is listed and 61 is not. The filter names both, while excludedNow() holds only the listed
  // one.
  h.sim.capture().script().content->windows.push_back({WindowId{60}, 1, 0});
  h.send(R"({"t":"stage","pic":{"x":0,"y":0,"width":320,"height":180},"exclude":[60,61]})");
  ASSERT_EQ(stream.filterUpdates().size(), 1u);
  EXPECT_EQ(stream.filterUpdates()[0].excluded, (std::vector<WindowId>{PANEL, WindowId{60}, WindowId{61}}));
  EXPECT_EQ(stage.excludedNow(), (std::set<WindowId>{PANEL, WindowId{60}}));

  // 61 comes to be listed: what is left out now grows, the filter is as it was.
  h.sim.capture().script().content->windows.push_back({WindowId{61}, 1, 0});
  // Without an "exclude" key the earlier list stays in force, so 61 is still wanted out; an empty
  // list, as sent further down, is a different request.
  h.send(R"({"t":"stage","pic":{"x":0,"y":0,"width":320,"height":180}})");
  EXPECT_EQ(stream.filterUpdates().size(), 1u);
  EXPECT_EQ(stage.excludedNow(), (std::set<WindowId>{PANEL, WindowId{60}, WindowId{61}}));

  // The panel is the first window because listDisplayAndPanel puts it there. Without it in the
  // content the stage cannot be sure to leave itself out of the picture, so it holds on to the
  // filter it has.
  h.sim.capture().script().content->windows.erase(h.sim.capture().script().content->windows.begin());
  h.send(R"({"t":"stage","pic":{"x":0,"y":0,"width":320,"height":180},"exclude":[]})");
  EXPECT_EQ(stream.filterUpdates().size(), 1u) << "a content without the panel keeps the old filter";
  EXPECT_EQ(stage.excludedNow(), (std::set<WindowId>{PANEL, WindowId{60}, WindowId{61}}));
}

// A parent that sends commands faster than the windows can be read: one
// reading at a time, and one more after it that sees the latest command.
TEST(WindowExclusion, ReadsTheWindowsOnceAtATimeAndOnceMoreForCommandsMeanwhile) {
  CommandHarness h;
  playingCapture(h);
  SimCapture& capture = h.sim.capture();
  capture.script().atOnce.erase(SimRequest::Content);
  const size_t asked = capture.contentRequests();
  // The commands exclude 100 to 199 in turn while the first reading is still open, so they must
  // not add a request of their own.
  for (int i = 0; i < 100; ++i)
    h.send(R"({"t":"stage","pic":{"x":0,"y":0,"width":320,"height":180},"exclude":[)" + std::to_string(100 + i) + "]}");
  EXPECT_EQ(capture.contentRequests(), asked + 1);
  capture.answerContent(capture.script().content);
  h.sim.queue().runUntilIdle();
  EXPECT_EQ(capture.contentRequests(), asked + 2) << "the commands since the first reading get one more";
  capture.answerContent(std::nullopt, CaptureError{-2});
  h.sim.queue().runUntilIdle();
  EXPECT_EQ(capture.contentRequests(), asked + 2) << "nothing was asked meanwhile";
  // A failed reading does not stop the next one.
  h.send(R"({"t":"stage","pic":{"x":0,"y":0,"width":320,"height":180},"exclude":[7]})");
  EXPECT_EQ(capture.contentRequests(), asked + 3);
  capture.answerContent(capture.script().content);
  h.sim.queue().runUntilIdle();
  const SimStream& stream = *capture.latestStream();
  ASSERT_FALSE(stream.filterUpdates().empty());
  // Only the last update is compared, since the reading answered earlier may have changed the
  // filter too.
  EXPECT_EQ(stream.filterUpdates().back().excluded, (std::vector<WindowId>{PANEL, WindowId{7}}));
}

TEST(WindowExclusion, TheWatchRefiltersForANewOwnWindowAtTheStageLevel) {
  CommandHarness h;
  Stage& stage = playingCapture(h);
  const size_t asked = h.sim.capture().contentRequests();
  // 4000 is the parent and 4242 the stage's own process, the owner given to the panel.
  h.sim.windows().setOnScreenWindows({{WindowId{70}, 4000, 50}});  // the parent's, below the level
  h.advance(3);
  EXPECT_EQ(h.sim.capture().contentRequests(), asked);

  // No command is sent from here on: the passing of time alone makes the stage notice the window
  // and ask the service again.
  h.sim.windows().setOnScreenWindows({{WindowId{70}, 4000, 50}, {WindowId{71}, 4242, SimWindows::STAGE_LEVEL}});
  h.advance(1);
  EXPECT_EQ(h.sim.capture().contentRequests(), asked + 1) << "asked again until the service lists it";
  h.sim.capture().script().content->windows.push_back({WindowId{71}, 4242, SimWindows::STAGE_LEVEL});
  h.advance(1);
  EXPECT_TRUE(stage.excludedNow().contains(WindowId{71}));
  // Once 71 is left out, the watch has nothing more to find, and three further seconds must cost
  // no request.
  const size_t settled = h.sim.capture().contentRequests();
  h.advance(3);
  EXPECT_EQ(h.sim.capture().contentRequests(), settled);
}

}  // namespace
}  // namespace wrenmoor
