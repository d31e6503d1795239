/*
 * Drives a stage through a simulated display with JSON commands and a clock moved by hand, and
 * checks what its layers show and which events go out. The tests that need options set them before
 * begin() or playing(), then send commands and advance time. Commands measure y down from the top
 * while layers measure it up from the bottom, so a rectangle lands at H - y - height. A layer's
 * frame and opacity give the target at once; its animations and presentedFrame tell how it gets
 * there.
 */
#include <gtest/gtest.h>

#include "capture_harness.h"
#include "stage/tunables.h"

namespace wrenmoor {
namespace {

// A 1600 × 900 point display: the examples' H = 900.
ScreenInfo screen900(double scale = 1) { return {StageHarness::DISPLAY, {0, 0, 1600, 900}, scale}; }

// The command's y of 100 becomes 900 - 100 - 360 = 440 in the layer's frame.
TEST(Placement, MovesThePictureIntoItsRectangleAndFadesTheNightIn) {
  CommandHarness h({screen900()});
  Stage& stage = h.playing(R"({"x":100,"y":100,"width":640,"height":360})");
  EXPECT_EQ(stage.picture().frame(), (Rect{100, 440, 640, 360}));
  EXPECT_EQ(stage.night().opacity(), 1.0F);
  const auto& move = stage.picture().positionAnimation();
  ASSERT_TRUE(move);
  EXPECT_EQ(move->duration, MOVE_S);
  // These are the single-precision values of 0.22 and 0.36 written out as doubles; the plain
  // decimals would be different doubles.
  EXPECT_EQ(move->curve, (TimingCurve{0.2199999988079071, 1.0, 0.36000001430511475, 1.0}));
  ASSERT_TRUE(stage.night().opacityAnimation());
  EXPECT_EQ(stage.night().opacityAnimation()->duration, FADE_S);
}

TEST(Placement, ReducedMotionJumpsButTheNightStillFades) {
  CommandHarness h({screen900()});
  // Set before the stage plays, so that the first placement already finds it.
  h.sim.windows().setReduceMotion(true);
  Stage& stage = h.playing();
  EXPECT_FALSE(stage.picture().positionAnimation());
  // What is on screen now, not just the target, is the final rectangle: no time has passed since
  // the placement that could have finished a move.
  EXPECT_EQ(stage.picture().presentedFrame(h.sim.queue().now()), (Rect{100, 440, 640, 360}));
  ASSERT_TRUE(stage.night().opacityAnimation());
  EXPECT_EQ(stage.night().opacityAnimation()->duration, FADE_S);
}

// place() is called directly in both states, so it is the stage's own state that has to turn the
// call away.
TEST(Placement, DoesNothingBeforePlayingOrWhileLeaving) {
  CommandHarness h({screen900()});
  h.options.fake = true;
  Stage& stage = h.begin();
  // The simulated picture plays 50 ms after the command: until then it is starting.
  h.send(R"({"t":"stage","pic":{"x":1,"y":2,"width":30,"height":40}})");
  ASSERT_TRUE(stage.starting());
  stage.place(Stage::Motion::Animated);
  // The command's rectangle is known by now, yet the picture still covers the display and the
  // night has not begun to fall.
  EXPECT_EQ(stage.picture().frame(), stage.root().bounds());
  EXPECT_EQ(stage.night().opacity(), 0.0F);

  h.advance(0.05);
  ASSERT_TRUE(stage.playing());
  h.send(R"({"t":"leave","now":true})");
  ASSERT_TRUE(stage.leaving());
  // Taken after the leave began, so that anything the leave itself did to the frame is not put
  // down to place().
  const Rect leftAt = stage.picture().frame();
  stage.place(Stage::Motion::Animated);
  EXPECT_EQ(stage.picture().frame(), leftAt);
}

TEST(Placement, AStageCommandWhilePlayingMovesOnlyWhenThePictureChanges) {
  CommandHarness h({screen900()});
  Stage& stage = h.playing();
  // Puts the first move's beginning well into the past, so that a move begun by the next command
  // can be told from it by its begin time.
  h.advance(2);
  h.send(R"({"t":"stage","pic":{"x":100,"y":100,"width":640,"height":360}})");
  EXPECT_LT(stage.picture().positionAnimation()->begin, h.sim.queue().now()) << "same pic: no new move";
  h.send(R"({"t":"stage","pic":{"x":0,"y":0,"width":800,"height":450}})");
  EXPECT_EQ(stage.picture().positionAnimation()->begin, h.sim.queue().now());
  EXPECT_EQ(stage.picture().frame(), (Rect{0, 450, 800, 450}));
}

// Without size or colours in the command the arrow gets scale 1, a black fill and a white outline.
// The tip's y is 900 - 50 = 850.
TEST(Pointer, ShowsTheTipWhereTheCommandSays) {
  CommandHarness h({screen900()});
  Stage& stage = h.begin();
  h.send(R"({"t":"pointer","on":true,"x":100,"y":50})");
  EXPECT_FALSE(stage.ptr().hidden());
  EXPECT_EQ(stage.ptr().position(), (Point{100, 850}));
  EXPECT_EQ(stage.ptr().affineTransform(), AffineTransform::scale(1, 1));
  EXPECT_EQ(stage.ptr().fillColour(), Colour::grey(0, 1));
  EXPECT_EQ(stage.ptr().strokeColour(), Colour::grey(1, 1));
  EXPECT_FALSE(stage.ptr().positionAnimation()) << "pointer changes never animate";
}

// Numbers are clamped, so 0.5 becomes 1 and 10 becomes 4, while a value that is not a JSON number
// counts as 1: the string "3" does not give 3.
TEST(Pointer, SizeIsHeldBetweenOneAndFour) {
  for (const auto& [size, scale] :
       std::vector<std::pair<const char*, double>>{{"0.5", 1}, {"10", 4}, {"2.5", 2.5}, {"true", 1}, {"\"3\"", 1}}) {
    SCOPED_TRACE(size);
    CommandHarness h;
    Stage& stage = h.begin();
    h.send(std::string(R"({"t":"pointer","on":true,"x":1,"y":2,"size":)") + size + "}");
    EXPECT_EQ(stage.ptr().affineTransform(), AffineTransform::scale(scale, scale));
  }
}

// The commands that hide have "on" false, missing, a string or a number, or lack a numeric x or y.
// Hiding leaves position, scale and colours alone.
TEST(Pointer, HidesOnAnythingButAUsableShowAndKeepsItsLastLook) {
  CommandHarness h;
  Stage& stage = h.begin();
  const std::string shown =
      R"j({"t":"pointer","on":true,"x":10,"y":20,"size":2,"fill":"rgba(255,0,0,1)","outline":"rgba(0,0,255,0.5)"})j";
  for (const char* hide : {R"({"t":"pointer","on":false,"x":1,"y":1})", R"({"t":"pointer","x":1,"y":1})",
                           R"({"t":"pointer","on":"true","x":1,"y":1})", R"({"t":"pointer","on":1,"x":1,"y":1})",
                           R"({"t":"pointer","on":true,"y":1})", R"({"t":"pointer","on":true,"x":1,"y":"1"})"}) {
    SCOPED_TRACE(hide);
    // Shown again for each case, so that every hide starts from a visible arrow with the same
    // look.
    h.send(shown);
    ASSERT_FALSE(stage.ptr().hidden());
    h.send(hide);
    EXPECT_TRUE(stage.ptr().hidden());
    // The y is 1080 - 20 on the default display; the 1, 1 carried by some of the hiding commands
    // is not taken over.
    EXPECT_EQ(stage.ptr().position(), (Point{10, 1060}));
    EXPECT_EQ(stage.ptr().affineTransform(), AffineTransform::scale(2, 2));
    EXPECT_EQ(stage.ptr().fillColour(), (Colour{1, 0, 0, 1}));
    EXPECT_EQ(stage.ptr().strokeColour(), (Colour{0, 0, 1, 0.5}));
  }
  // The fill is in a form the stage does not accept and the outline is missing; both fall back to
  // the defaults instead of keeping the red and blue from before.
  h.send(R"j({"t":"pointer","on":true,"x":1,"y":1,"fill":"rgb(1,2,3)"})j");
  EXPECT_EQ(stage.ptr().fillColour(), Colour::grey(0, 1)) << "a show without usable colours resets them";
  EXPECT_EQ(stage.ptr().strokeColour(), Colour::grey(1, 1));

  h.send(R"({"t":"leave"})");
  ASSERT_TRUE(stage.leaving());
  h.send(shown);
  EXPECT_TRUE(stage.ptr().hidden()) << "never shown while leaving";
}

// The stage captures with the picture in 100, 100, 640 × 360 and window 50
// named; the first frame reaches it as the frame intake hands it on, so that
// what follows `first` on later turns of the queue has not run yet.
Stage& revealedByAFrame(CommandHarness& h) {
  // Window 50 has to be in the listing for the capture to leave it out; with the panel that makes
  // the 2 in "excluded".
  listDisplayAndPanel(h, {{WindowId{50}, 1, 0}});
  Stage& stage = h.begin();
  h.send(R"({"t":"stage","pic":{"x":100,"y":100,"width":640,"height":360},"exclude":[50]})");
  EXPECT_TRUE(stage.starting());
  stage.show(completeFrame().surface, std::nullopt);
  return stage;
}

// The reveal has two steps: show() puts the picture over the display and sends "playing", and a
// task left on the queue then places it. Checks before and after runUntilIdle() keep the two
// apart.
TEST(Reveal, PlayingComesBeforeTheMoveStarts) {
  CommandHarness h({screen900()});
  Stage& stage = revealedByAFrame(h);
  EXPECT_TRUE(stage.playing());
  EXPECT_FALSE(stage.starting());
  EXPECT_EQ(h.events().back(), nlohmann::json::parse(R"({"e":"playing","w":640,"h":360,"excluded":2})"));
  EXPECT_TRUE(h.sim.windows().panel()->shown);
  // The mirror lies over the whole display, at once, when "playing" goes out.
  EXPECT_EQ(stage.picture().frame(), stage.root().bounds());
  EXPECT_FALSE(stage.picture().positionAnimation());
  // The picture appears at its full opacity without a fade.
  EXPECT_EQ(stage.picture().opacity(), static_cast<float>(NIGHT_ALPHA));
  EXPECT_EQ(stage.night().opacity(), 0.0F);

  h.sim.queue().runUntilIdle();
  EXPECT_EQ(stage.picture().frame(), (Rect{100, 440, 640, 360}));
  EXPECT_TRUE(stage.picture().positionAnimation());
  // The first-frame timeout was called off.
  h.advance(10);
  EXPECT_EQ(h.kinds(), (std::vector<std::string>{"ready", "playing"}));
  EXPECT_FALSE(h.exitStatus());
}

// The count comes from what the delivered frame reports, here the panel, 60 and 61, not from the
// numbers the command named.
TEST(Reveal, PlayingCountsWhatTheFirstFrameLeftOut) {
  CommandHarness h({screen900()});
  listDisplayAndPanel(h);
  h.begin();
  // 60 is a window inside another application's window: no capture lists it,
  // but the composition finds it and leaves out what holds it, with a menu.
  h.send(R"({"t":"stage","pic":{"x":100,"y":100,"width":640,"height":360},"exclude":[60]})");
  Sample first = completeFrame();
  first.excluded = {{SimWindows::DEFAULT_PANEL_NUMBER, WindowId{60}, WindowId{61}}};
  ASSERT_TRUE(h.sim.capture().latestStream()->deliver(first));
  h.sim.queue().runUntilIdle();
  EXPECT_EQ(h.events().back(), nlohmann::json::parse(R"({"e":"playing","w":640,"h":360,"excluded":3})"));
}

// The placement is already queued when leave() is called, so it has to look at the stage's state
// when it runs, not when it was queued.
TEST(Reveal, ALeaveBeforeTheDeferredPlacementStopsTheMove) {
  CommandHarness h({screen900()});
  Stage& stage = revealedByAFrame(h);
  stage.leave(false);
  h.sim.queue().runUntilIdle();
  EXPECT_EQ(stage.picture().frame(), stage.root().bounds());
  EXPECT_EQ(stage.night().opacity(), 0.0F) << "the placement would have faded the night in";
}

TEST(Reveal, WithoutAPictureRectangleThePictureStaysOverTheDisplay) {
  CommandHarness h({screen900()});
  Stage& stage = h.begin();
  stage.first();
  // Long enough for the deferred placement to run; with no rectangle to go to it must leave both
  // layers as they are.
  h.advance(1);
  EXPECT_EQ(stage.picture().frame(), stage.root().bounds());
  EXPECT_EQ(stage.night().opacity(), 0.0F);
}

// Only the panel is held back: the event still goes out and the night layer still reaches full
// opacity.
TEST(Reveal, HiddenSaysPlayingButNeverShowsThePanel) {
  CommandHarness h;
  h.options.hidden = true;
  Stage& stage = h.playing();
  EXPECT_EQ(h.kinds().back(), "playing");
  EXPECT_EQ(h.sim.windows().panel()->orderFrontCalls, 0);
  EXPECT_EQ(stage.night().opacity(), 1.0F);
}

// At scale 1.5 the rectangle is 151.5 × 100.5 pixels, which comes out as the even size 152 × 100.
TEST(SimulatedCapture, PlaysFiftyMillisecondsAfterTheStageCommandWithThePixelSize) {
  CommandHarness h({{StageHarness::DISPLAY, {0, 0, 1280, 800}, 1.5}});
  h.options.fake = true;
  Stage& stage = h.begin();
  h.send(R"({"t":"stage","pic":{"x":10,"y":10,"width":101,"height":67}})");
  EXPECT_TRUE(stage.starting());
  EXPECT_EQ(h.sim.capture().contentRequests(), 0u) << "the capture service is never asked";
  // One millisecond short of the delay, so that the next step lands exactly on it.
  h.advance(0.049);
  EXPECT_FALSE(stage.playing());
  h.advance(0.001);
  EXPECT_EQ(h.events().back(), nlohmann::json::parse(R"({"e":"playing","w":152,"h":100,"excluded":1})"));
  EXPECT_EQ(stage.excludedNow(), std::set<WindowId>{h.sim.windows().panel()->number});
  // The drawn picture is as wide as the display in points, neither its 1920 pixels nor the 152
  // reported in the event.
  EXPECT_EQ(stage.picture().contents()->width(), 1280);
  h.advance(60);
  EXPECT_FALSE(h.exitStatus()) << "no first-frame timeout under the simulation";
}

// The leave comes 20 ms into the 50 ms delay. Advancing a whole second passes the moment the
// picture was due, so a start that had not been called off would show as "playing" or as a counted
// frame.
TEST(SimulatedCapture, ALeaveWithinTheDelaySendsNoPlaying) {
  CommandHarness h;
  h.options.fake = true;
  Stage& stage = h.begin();
  h.send(R"({"t":"stage","pic":{"x":10,"y":10,"width":100,"height":100}})");
  h.advance(0.02);
  h.send(R"({"t":"leave"})");
  h.advance(1);
  EXPECT_EQ(h.kinds(), (std::vector<std::string>{"ready", "gone"}));
  EXPECT_EQ(stage.frames(), 0);
  EXPECT_EQ(h.exitStatus(), 0);
}

// Each side is the rectangle's, or the display's when there is none, times the scale, brought to
// an even number. 301.3 at scale 2 is 602.6 and gives 602; 1.2 gives the minimum of 2; a 641-point
// display caps at 640. 1e300 fits no integer type, so it has to be capped before it is converted.
TEST(PixelSize, IsEvenAtLeastTwoAndNeverBeyondTheDisplay) {
  struct Case {
    Size display;
    double scale;
    std::optional<Rect> pic;
    Size pixels;
  };
  for (const Case& c : {
           Case{{1000, 800}, 1.5, Rect{0, 0, 101, 67}, {152, 100}},
           Case{{1000, 800}, 2, Rect{0, 0, 301.3, 200.2}, {602, 400}},
           Case{{640, 400}, 1.5, std::nullopt, {960, 600}},
           Case{{641, 401}, 1, Rect{0, 0, 5000, 9000}, {640, 400}},
           Case{{640, 400}, 1, Rect{0, 0, 1.2, 1.5}, {2, 2}},
           Case{{640, 400}, 1, Rect{0, 0, 1e300, 1e300}, {640, 400}},
       }) {
    CommandHarness h({{StageHarness::DISPLAY, {0, 0, c.display.width, c.display.height}, c.scale}});
    Stage& stage = h.begin();
    // Without a rectangle no command is sent, and the size is that of the whole display: 640 × 1.5
    // = 960.
    if (c.pic) {
      h.send(
          R"({"t":"stage","pic":)" +
          nlohmann::json{{"x", c.pic->x}, {"y", c.pic->y}, {"width", c.pic->width}, {"height", c.pic->height}}.dump() +
          "}");
      // Makes sure that the stage took the rectangle unchanged, even 1e300, so that the size below
      // is worked out from it and not from the whole display.
      ASSERT_EQ(stage.pic(), c.pic);
    }
    EXPECT_EQ(stage.pixelSize(), c.pixels) << c.display.width << " " << c.scale;
  }
}

}  // namespace
}  // namespace wrenmoor
