/*
 * Builds a Stage through StageHarness on simulated windows, queue and process, and checks what
 * stands right after start(), before any command is sent. A build that succeeds returns the stage
 * and says "ready"; one that fails returns null, says "failed" and exits with status 3. The other
 * tests follow the chosen screen into the stage's size and scale, then into the panel and the
 * layers it hosts. Rectangles come in global or display coordinates with either sign of size, and
 * the layers use the display's own coordinates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "stage_harness.h"

namespace wrenmoor {
namespace {

using nlohmann::json;

TEST(StageBuild, ReadyIsTheOnlyEventAndCarriesThePanelNumber) {
  StageHarness h;
  // A number set by hand shows that "wid" is taken from the panel made, not from a constant.
  h.sim.windows().setNextPanelNumber(WindowId{0x2a00005});
  ASSERT_NE(h.start(), nullptr);
  // Turned so that an event posted during the build would show up in the exact list below.
  h.sim.queue().runUntilIdle();

  EXPECT_EQ(h.events(), (std::vector<json>{{{"e", "ready"}, {"wid", 0x2a00005}}}));
  EXPECT_EQ(h.exitStatus(), std::nullopt);
  EXPECT_EQ(h.sim.windows().panelsMade(), 1U);
}

TEST(StageBuild, PanelIsMadeOffScreenOverTheDisplayAndLetsClicksThrough) {
  // The origin is not zero, so a panel placed in the display's own coordinates instead of the
  // global ones would fail the frame check.
  const ScreenInfo screen{StageHarness::DISPLAY, {1920, 0, 1280, 800}, 1};
  StageHarness h({screen});
  ASSERT_NE(h.start(), nullptr);

  const SimPanelState* panel = h.sim.windows().panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->number, SimWindows::DEFAULT_PANEL_NUMBER);
  EXPECT_EQ(panel->settings.frame, screen.frame);
  EXPECT_EQ(panel->settings.level, h.sim.windows().stageLevel());
  EXPECT_EQ(panel->settings.title, "Wrenmoor stage");
  // Checked twice: as asked for when the panel is made, and as the panel's state afterwards.
  EXPECT_TRUE(panel->settings.ignoresMouseEvents);
  EXPECT_TRUE(panel->ignoresMouseEvents);
  EXPECT_FALSE(panel->shown);
  EXPECT_EQ(panel->orderFrontCalls, 0);
  // Compared by address: the panel must host the stage's own root layer, not a copy of it.
  EXPECT_EQ(panel->hosted, &h.stage->root());
}

TEST(StageBuild, NothingIsVisibleRightAfterConstruction) {
  StageHarness h;
  Stage* stage = h.start();
  ASSERT_NE(stage, nullptr);
  // Presented opacity is a value at a moment, so it is asked at the simulated clock's time. Night
  // and picture are unseen through zero opacity, the pointer through its hidden flag.
  const TimePoint now = h.sim.queue().now();
  EXPECT_EQ(stage->night().presentedOpacity(now), 0);
  EXPECT_EQ(stage->picture().presentedOpacity(now), 0);
  EXPECT_TRUE(stage->ptr().hidden());
}

TEST(StageBuild, ADisplayNoScreenShowsFailsWithNoScreen) {
  // One screen that shows another display, then no screens at all; both must end the same way.
  const std::vector<ScreenInfo> cases[] = {
      {{DisplayId{8}, {0, 0, 1920, 1080}, 1}},
      {},
  };
  for (const auto& screens : cases) {
    SCOPED_TRACE(::testing::Message() << screens.size() << " screen(s)");
    StageHarness h(screens);
    EXPECT_EQ(h.start(), nullptr);
    EXPECT_EQ(h.events(), (std::vector<json>{{{"e", "failed"}, {"why", "no-screen"}}}));
    EXPECT_EQ(h.exitStatus(), 3);
    // The failed build asks for the exit once; a second request would be listed here.
    EXPECT_TRUE(h.sim.process().laterExits().empty());
    // The screen is looked up before a panel is made, so a failed lookup leaves none behind.
    EXPECT_EQ(h.sim.windows().panelsMade(), 0U);
  }
}

// Here the screen exists and the panel is what fails, yet the answer carries the same "no-screen"
// reason. The exact event list also proves that no "ready" was said first.
TEST(StageBuild, APanelThatCannotBeMadeEndsWithStatus3AndNoReady) {
  StageHarness h;
  h.sim.windows().setPanelsFail(true);
  EXPECT_EQ(h.start(), nullptr);
  EXPECT_EQ(h.events(), (std::vector<json>{{{"e", "failed"}, {"why", "no-screen"}}}));
  EXPECT_EQ(h.exitStatus(), 3);
  EXPECT_TRUE(h.sim.process().laterExits().empty());
}

TEST(StageBuild, TheFirstScreenShowingTheDisplayWins) {
  // The first entry shows another display and must be skipped; the next two both show the wanted
  // one, and differ in size and scale so that the checks tell which was taken.
  StageHarness h({
      {DisplayId{8}, {0, 0, 800, 600}, 1},
      {StageHarness::DISPLAY, {800, 0, 1440, 900}, 2},
      {StageHarness::DISPLAY, {2240, 0, 1920, 1080}, 1},
  });
  Stage* stage = h.start();
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->screen().frame, (Rect{800, 0, 1440, 900}));
  EXPECT_EQ(stage->W(), 1440);
  EXPECT_EQ(stage->H(), 900);
  EXPECT_EQ(stage->scale(), 2);
  EXPECT_EQ(h.sim.windows().panel()->settings.frame, (Rect{800, 0, 1440, 900}));
}

TEST(StageBuild, ScaleAndSizeFollowTheScreen) {
  // NaN compares false with every number, so a plain "less than 1" test would let it through as
  // the scale.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Rect frame;
    double backingScale;
    double scale, W, H;
  };
  // Scales of 1 or more are kept, 1.5 included; 0.5, 0, NaN and -2 all become 1. A frame with a
  // negative width or height gives its absolute size, so -1920 x -1080 is a stage of 1920 x 1080.
  const Case cases[] = {
      {{0, 0, 1920, 1080}, 2, 2, 1920, 1080},         {{0, 0, 1920, 1080}, 1.5, 1.5, 1920, 1080},
      {{0, 0, 1920, 1080}, 0.5, 1, 1920, 1080},       {{0, 0, 1920, 1080}, 0, 1, 1920, 1080},
      {{0, 0, 1920, 1080}, nan, 1, 1920, 1080},       {{0, 0, 1920, 1080}, -2, 1, 1920, 1080},
      {{1920, 1080, -1920, -1080}, 1, 1, 1920, 1080}, {{0, 1080, 1280, -1080}, 1, 1, 1280, 1080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "backing scale " << c.backingScale << ", frame " << c.frame.width << " x "
                                      << c.frame.height);
    StageHarness h({{StageHarness::DISPLAY, c.frame, c.backingScale}});
    Stage* stage = h.start();
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->scale(), c.scale);
    EXPECT_EQ(stage->W(), c.W);
    EXPECT_EQ(stage->H(), c.H);
    // The picture gets the corrected scale, not the raw backing scale of the screen.
    EXPECT_EQ(stage->picture().contentsScale(), c.scale);
    EXPECT_EQ(stage->root().bounds(), (Rect{0, 0, c.W, c.H}));
  }
}

TEST(StageBuild, ToLayerFlipsRectanglesOnTheDisplayHeight) {
  StageHarness h;  // 1920 × 1080
  Stage* stage = h.start();
  ASSERT_NE(stage, nullptr);
  // The new y is the display height less the rectangle's top edge: 1080 - (20 + 50) = 1010. A
  // negative size is first turned into the same area with a positive one: y 70 with height -50
  // also covers 20 to 70. All cases but the whole display describe that one rectangle.
  const struct {
    Rect in, out;
  } cases[] = {
      {{10, 20, 100, 50}, {10, 1010, 100, 50}},    {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
      {{10, 70, 100, -50}, {10, 1010, 100, 50}},   {{110, 20, -100, 50}, {10, 1010, 100, 50}},
      {{110, 70, -100, -50}, {10, 1010, 100, 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.in.x << ", " << c.in.y << ", " << c.in.width << ", " << c.in.height);
    EXPECT_EQ(stage->toLayer(c.in), c.out);
  }
}

TEST(StageBuild, LayerTreeHoldsNightPictureAndPointerInThatOrder) {
  StageHarness h({{StageHarness::DISPLAY, {1920, 0, 1280, 800}, 2}});
  Stage* stage = h.start();
  ASSERT_NE(stage, nullptr);
  // Night and picture share z position 0, so their place in this list is what sets them apart; the
  // pointer comes last and also has a higher z position.
  const auto& children = stage->root().sublayers();
  ASSERT_EQ(children.size(), 3U);
  EXPECT_EQ(children[0].get(), &stage->night());
  EXPECT_EQ(children[1].get(), &stage->picture());
  EXPECT_EQ(children[2].get(), &stage->ptr());
  for (const auto& child : children) EXPECT_TRUE(child->sublayers().empty());
  EXPECT_EQ(stage->ptr().zPosition(), 10);
  EXPECT_EQ(stage->night().zPosition(), 0);
  EXPECT_EQ(stage->picture().zPosition(), 0);
}

TEST(StageBuild, EveryLayerTakesTheSettingsOfTheBuild) {
  StageHarness h({{StageHarness::DISPLAY, {1920, 0, 1280, 800}, 2}});
  Stage* stage = h.start();
  ASSERT_NE(stage, nullptr);
  const Rect whole{0, 0, 1280, 800};

  // The root covers the display in its own coordinates, not the global frame.
  EXPECT_EQ(stage->root().frame(), whole);
  EXPECT_EQ(stage->root().bounds(), whole);
  EXPECT_FALSE(stage->root().opaque());

  const Layer& night = stage->night();
  EXPECT_EQ(night.frame(), whole);
  // The near-black lies in the colour's alpha; the layer's opacity is a separate value and starts
  // at 0, which keeps the night unseen.
  EXPECT_EQ(night.backgroundColour(), (Colour{0, 0, 0, 0.996}));
  EXPECT_EQ(night.opacity(), 0);
  EXPECT_FALSE(night.opaque());

  const Layer& picture = stage->picture();
  EXPECT_EQ(picture.frame(), whole);
  EXPECT_EQ(picture.contentsScale(), 2);
  EXPECT_EQ(picture.opacity(), 0);
  EXPECT_FALSE(picture.opaque());
  EXPECT_TRUE(picture.masksToBounds());
  EXPECT_EQ(picture.minificationFilter(), ScalingFilter::Trilinear);
  EXPECT_EQ(picture.magnificationFilter(), ScalingFilter::Linear);
  // The picture has no image until something gives it one.
  EXPECT_EQ(picture.contents(), nullptr);

  const ShapeLayer& ptr = stage->ptr();
  EXPECT_EQ(ptr.bounds(), (Rect{0, 0, 26, 26}));
  EXPECT_EQ(ptr.position(), (Point{0, 0}));
  EXPECT_EQ(ptr.fillColour(), (Colour{0, 0, 0, 1}));
  EXPECT_EQ(ptr.strokeColour(), (Colour{1, 1, 1, 1}));
  EXPECT_EQ(ptr.lineWidth(), 1.6);
  EXPECT_EQ(ptr.lineJoin(), LineJoin::Round);
  EXPECT_EQ(ptr.shadowColour(), (Colour{0, 0, 0, 1}));
  // The F matters: 0.35 as a float is not equal to 0.35 as a double, and this comparison is exact.
  EXPECT_EQ(ptr.shadowOpacity(), 0.35F);
  EXPECT_EQ(ptr.shadowOffset(), (Size{0, -1}));
  EXPECT_EQ(ptr.shadowRadius(), 1.2);
  EXPECT_TRUE(ptr.hidden());
  EXPECT_EQ(ptr.zPosition(), 10);

  // Building is not a change to be seen: nothing animates.
  for (const Layer* layer : std::initializer_list<const Layer*>{&stage->root(), &night, &picture, &ptr}) {
    EXPECT_FALSE(layer->positionAnimation().has_value());
    EXPECT_FALSE(layer->boundsAnimation().has_value());
    EXPECT_FALSE(layer->opacityAnimation().has_value());
  }
}

TEST(StageBuild, PointerPathIsTheArrowStoredFlipped) {
  StageHarness h;
  Stage* stage = h.start();
  ASSERT_NE(stage, nullptr);
  using K = PathElement::Kind;
  // Each y is 26 minus the designed downward y, as double arithmetic gives it.
  const std::vector<std::pair<K, Point>> expected = {
      {K::MoveTo, {3, 23.8}},
      {K::LineTo, {3, 5.399999999999999}},
      {K::LineTo, {7.6, 9.600000000000001}},
      {K::LineTo, {10.6, 2.8000000000000007}},
      {K::LineTo, {13.7, 4.100000000000001}},
      {K::LineTo, {10.8, 10.8}},
      {K::LineTo, {17, 10.8}},
      {K::Close, {}},
  };
  const auto& path = stage->ptr().path();
  ASSERT_EQ(path.size(), expected.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "element " << i);
    EXPECT_EQ(path[i].kind, expected[i].first);
    // Closing the path needs no point of its own, so the empty one in the expected list is not
    // compared.
    if (path[i].kind != K::Close) {
      EXPECT_EQ(path[i].point, expected[i].second);
    }
  }
  // The tip as a fraction of the 26-point box: 3 / 26 across and 23.8 / 26 up.
  EXPECT_EQ(stage->ptr().anchorPoint(), (Point{0.11538461538461539, 0.9153846153846155}));
}

TEST(StageBuild, ThePointerTipLiesOnTheAnchorPoint) {
  StageHarness h;
  Stage* stage = h.start();
  ASSERT_NE(stage, nullptr);
  ShapeLayer& ptr = stage->ptr();
  // Relies on the path starting at the tip, as its opening MoveTo does.
  const Point tip = ptr.path().front().point;
  const Rect box = ptr.bounds();

  // The anchor, in the layer's own coordinates, is the tip vertex.
  EXPECT_EQ((Point{ptr.anchorPoint().x * box.width, ptr.anchorPoint().y * box.height}), tip);

  // At scale 1 the arrow spans x 3 to 17 and its tip, its highest point, is 2.2
  // points below the top edge.
  double minX = tip.x, maxX = tip.x, maxY = tip.y;
  for (const PathElement& e : ptr.path()) {
    if (e.kind == PathElement::Kind::Close) continue;
    minX = std::min(minX, e.point.x);
    maxX = std::max(maxX, e.point.x);
    maxY = std::max(maxY, e.point.y);
  }
  EXPECT_EQ(minX, 3);
  EXPECT_EQ(maxX, 17);
  EXPECT_EQ(maxY, tip.y);
  // 26 - 23.8 is not exactly 2.2 in doubles, so this check allows for rounding.
  EXPECT_DOUBLE_EQ(box.height - tip.y, 2.2);

  // So wherever the layer is put, the tip lands on its position.
  for (const Point at : {Point{500, 300}, Point{0, 1080}, Point{1919.5, 0.25}}) {
    // With actions disabled the move starts no animation. The transaction lasts until the end of
    // each pass, so the frame is read while it is still open.
    LayerTree::Transaction now(stage->layers());
    now.setDisableActions(true);
    ptr.setPosition(at);
    // For x = 500 the frame must begin at 500 - 3 = 497, which puts the tip, 3 points in, back on
    // 500.
    EXPECT_DOUBLE_EQ(ptr.frame().x + tip.x, at.x);
    EXPECT_DOUBLE_EQ(ptr.frame().y + tip.y, at.y);
  }
}

}  // namespace
}  // namespace wrenmoor
