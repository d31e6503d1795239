#include "layers/layer_snapshot.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>

#include "command_harness.h"
#include "layers/renderer.h"
#include "stage/simulated_picture.h"
#include "stage/tunables.h"

namespace wrenmoor {
namespace {

// What a layer shows at one moment.
struct Shown {
  Rect frame;
  Point position;
  Rect bounds;
  float opacity = 0;
  bool animating = false;
  friend bool operator==(const Shown&, const Shown&) = default;
};

void PrintTo(const Shown& s, std::ostream* os) {
  *os << "frame (" << s.frame.x << ", " << s.frame.y << ", " << s.frame.width << ", " << s.frame.height << ") opacity "
      << s.opacity << (s.animating ? " animating" : "");
}

Shown shownBy(const Layer& layer, TimePoint t) {
  return {layer.presentedFrame(t), layer.presentedPosition(t), layer.presentedBounds(t), layer.presentedOpacity(t),
          layer.animating(t)};
}

Shown shownBy(const LayerState& layer, TimePoint t) {
  return {layer.presentedFrame(t), layer.presentedPosition(t), layer.presentedBounds(t), layer.presentedOpacity(t),
          layer.animating(t)};
}

// A snapshot taken while the picture moves along its curve and the night fades
// in presents every layer as the live tree does, at every moment after it was
// taken; once the live tree changes, the snapshot still presents what it copied.
TEST(LayerSnapshot, PresentsAsTheLiveLayersDidAndKeepsWhatItCopied) {
  CommandHarness h({{StageHarness::DISPLAY, {0, 0, 1600, 900}, 1}});
  Stage& stage = h.playing(R"({"x":100,"y":100,"width":640,"height":360})");
  ASSERT_TRUE(stage.picture().positionAnimation());
  const TimePoint moved = stage.picture().positionAnimation()->begin;
  h.advance(0.1);
  const LayerSnapshot snapshot = LayerSnapshot::of(stage.root());
  const SurfaceRef pictureContents = stage.picture().contents();
  ASSERT_TRUE(pictureContents);

  const struct Case {
    const char* layer;
    const Layer& live;
  } layers[] = {
      {"root", stage.root()}, {"night", stage.night()}, {"picture", stage.picture()}, {"pointer", stage.ptr()}};
  // From the snapshot's own moment, through the fade's end and the move's, to long after.
  const double times[] = {0.1, 0.17, 0.24, 0.3, 0.45, 0.56, 3};

  std::vector<Shown> recorded;
  for (const Case& c : layers) {
    SCOPED_TRACE(c.layer);
    const LayerSnapshot* copy = snapshot.find(c.live.id());
    ASSERT_NE(copy, nullptr);
    for (const double s : times) {
      SCOPED_TRACE(::testing::Message() << s << " s into the move");
      const TimePoint t = moved + Seconds{s};
      recorded.push_back(shownBy(c.live, t));
      EXPECT_EQ(shownBy(copy->state(), t), recorded.back());
      EXPECT_EQ(animating(snapshot, t), animating(stage.root(), t));
    }
  }
  // The move outlasts the fade: the snapshot says drawing may stop when it ends.
  EXPECT_EQ(snapshot.animationsEnd(), moved + MOVE_S);

  // The live tree moves on: a new move, the pointer shown, new contents, a
  // recoloured arrow, another layer.
  h.send(R"({"t":"stage","pic":{"x":0,"y":0,"width":800,"height":450}})");
  h.send(R"({"t":"pointer","on":true,"x":300,"y":200})");
  stage.picture().setContents(drawSimulatedPicture(800, 450));
  stage.ptr().setFillColour({1, 0, 0, 1});
  stage.root().addSublayer(std::make_unique<Layer>(stage.layers()));

  size_t i = 0;
  bool liveMovedOn = false;
  for (const Case& c : layers) {
    SCOPED_TRACE(c.layer);
    const LayerSnapshot* copy = snapshot.find(c.live.id());
    for (const double s : times) {
      SCOPED_TRACE(::testing::Message() << s << " s into the move");
      const TimePoint t = moved + Seconds{s};
      EXPECT_EQ(shownBy(copy->state(), t), recorded[i++]);
      liveMovedOn |= shownBy(c.live, t) != shownBy(copy->state(), t);
    }
  }
  EXPECT_TRUE(liveMovedOn) << "the live tree's changes changed nothing it presents";
  EXPECT_EQ(snapshot.animationsEnd(), moved + MOVE_S);
  const LayerState& arrow = snapshot.find(stage.ptr().id())->state();
  EXPECT_TRUE(arrow.hidden);
  ASSERT_TRUE(arrow.shape);
  EXPECT_EQ(arrow.shape->fill, Colour::grey(0, 1));
  EXPECT_EQ(arrow.shape->path.size(), stage.ptr().path().size());
  EXPECT_EQ(snapshot.find(stage.picture().id())->state().contents, pictureContents);
  EXPECT_EQ(snapshot.sublayers().size(), 3u);
}

TEST(LayerSnapshot, FindsEachLayerByItsIdAndNoOther) {
  CommandHarness h;
  Stage& stage = h.begin();
  const LayerSnapshot snapshot = LayerSnapshot::of(stage.root());
  std::set<LayerId> ids;
  for (const Layer* layer : {&stage.root(), &stage.night(), &stage.picture(), static_cast<Layer*>(&stage.ptr())}) {
    ids.insert(layer->id());
    const std::vector<const LayerSnapshot*> path = snapshot.pathTo(layer->id());
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), &snapshot);
    EXPECT_EQ(path.back()->id(), layer->id());
    EXPECT_EQ(snapshot.find(layer->id()), path.back());
  }
  EXPECT_EQ(ids.size(), 4u) << "two layers share an id";
  EXPECT_EQ(snapshot.find(stage.root().id())->sublayers().size(), 3u);
  EXPECT_EQ(snapshot.pathTo(stage.picture().id()).size(), 2u);

  // A layer of another stage's tree is not in this one.
  CommandHarness other;
  const LayerId elsewhere = other.begin().picture().id();
  EXPECT_EQ(snapshot.find(elsewhere), nullptr);
  EXPECT_TRUE(snapshot.pathTo(elsewhere).empty());
}

}  // namespace
}  // namespace wrenmoor
