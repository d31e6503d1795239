#include "layers/renderer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "argb_pixels.h"
#include "command_harness.h"
#include "layers/layer_tree.h"
#include "stage/png.h"
#include "stage/pointer_shape.h"
#include "stage/simulated_picture.h"
#include "stage/stage_layers.h"
#include "stage/tunables.h"
#include "support/manual_clock.h"
#include "support/scratch_dir.h"

namespace wrenmoor {
namespace {

#define EXPECT_PIXEL_NEAR(got, want, tolerance) \
  EXPECT_TRUE(near((got), (want), (tolerance))) << ::testing::PrintToString(got)

// The dimming layer over a transparent canvas: black at 0.996 alpha, premultiplied.
constexpr Argb NIGHT{254, 0, 0, 0};
constexpr Argb CLEAR{0, 0, 0, 0};

// The stage's layer tree, built with the settings the stage gives its layers,
// on a 400 × 300 point display.
constexpr int W = 400;
constexpr int H = 300;

struct StageTree {
  // A rectangle with a top-left origin in the root's bottom-left coordinates.
  static Rect toLayer(Rect r) { return {r.x, H - r.y - r.height, r.width, r.height}; }

  // The picture shown over the whole display, then moved into `pic` while the night falls.
  void reveal() {
    LayerTree::Transaction reveal(layers);
    reveal.setDisableActions(true);
    picture.setContents(drawSimulatedPicture(W, H));
    picture.setOpacity(static_cast<float>(NIGHT_ALPHA));
  }
  void place(Rect pic) {
    LayerTree::Transaction place(layers);
    place.setDisableActions(true);
    picture.setFrame(toLayer(pic));
    night.setOpacity(1);
  }
  // The arrow's tip at `tip`, top-left origin.
  void pointAt(Point tip, double scale) {
    LayerTree::Transaction pointer(layers);
    pointer.setDisableActions(true);
    ptr.setAffineTransform(AffineTransform::scale(scale, scale));
    ptr.setPosition({tip.x, H - tip.y});
    ptr.setHidden(false);
  }

  CairoSurface modelImage() const {
    CairoSurface image = renderLayersImage(root, {W, H});
    EXPECT_TRUE(image);
    return image;
  }
  CairoSurface presentedImage() const {
    CairoSurface image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H));
    CairoContext cr(cairo_create(image.get()));
    render(cr.get(), root, RenderValues::Presentation, clock.now(), 1, H);
    cairo_surface_flush(image.get());
    return image;
  }

  ManualClock clock;
  StageLayers staged{clock, {W, H}, 1};
  LayerTree& layers = staged.tree;
  Layer& root = staged.root;
  Layer& night = staged.night;
  Layer& picture = staged.picture;
  ShapeLayer& ptr = staged.ptr;
};

class RenderStage : public ::testing::Test, protected StageTree {};

bool sameImage(cairo_surface_t* a, cairo_surface_t* b, int tolerance) {
  const int w = cairo_image_surface_get_width(a);
  const int h = cairo_image_surface_get_height(a);
  if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b)) return false;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!near(pixelAt(a, x, y), pixelAt(b, x, y), tolerance)) {
        ADD_FAILURE() << "first difference at " << x << ", " << y << ": " << ::testing::PrintToString(pixelAt(a, x, y))
                      << " against " << ::testing::PrintToString(pixelAt(b, x, y));
        return false;
      }
    }
  }
  return true;
}

TEST(Renderer, NothingShowsRightAfterConstruction) {
  // Night and picture at opacity 0, the arrow hidden, even with contents on the picture.
  StageTree stage;
  stage.picture.setContents(drawSimulatedPicture(W, H));
  CairoSurface image = stage.modelImage();
  ASSERT_TRUE(image);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) ASSERT_EQ(pixelAt(image.get(), x, y).a, 0) << x << ", " << y;
  }
}

TEST_F(RenderStage, PlacedPictureShowsInItsRectangleOverNight) {
  reveal();
  place({100, 50, 200, 150});  // half the display's size: image columns 100..300, rows 50..200
  CairoSurface image = modelImage();
  ASSERT_TRUE(image);

  // The picture at 0.996 over the night comes out opaque: 0.996 + 0.996 × 0.004.
  const Argb red{255, 254, 51, 51};
  const Argb green{255, 51, 254, 51};
  struct Probe {
    const char* what;
    int x, y;
    Argb want;
    int tolerance;
  };
  const Probe probes[] = {
      {"red square in the picture's top-left", 105, 55, red, 2},
      {"green square in the picture's bottom-right", 295, 195, green, 2},
      {"gradient half way, the picture's centre", 200, 125, {255, 59, 118, 168}, 3},
      {"night, display corner", 0, 0, NIGHT, 1},
      {"night, display corner", W - 1, H - 1, NIGHT, 1},
      {"night, left of the picture", 99, 55, NIGHT, 1},
      {"night, above the picture", 105, 49, NIGHT, 1},
      {"night, right of the picture", 300, 195, NIGHT, 1},
      {"night, below the picture", 295, 200, NIGHT, 1},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.what);
    EXPECT_PIXEL_NEAR(pixelAt(image.get(), p.x, p.y), p.want, p.tolerance);
  }
}

// The box of pixels the arrow's white outline reaches, in image pixels.
struct InkBox {
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
};

InkBox whiteInk(cairo_surface_t* image, int x0, int y0, int x1, int y1) {
  InkBox box;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if (pixelAt(image, x, y).r <= 40) continue;
      box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y)};
    }
  }
  return box;
}

TEST_F(RenderStage, PointerTipLandsOnItsPositionAtEverySize) {
  place({300, 200, 50, 50});  // the night everywhere the arrow can reach
  const Point tip{50, 120};
  for (const double s : {1.0, 2.5, 4.0}) {
    SCOPED_TRACE(::testing::Message() << "size " << s);
    pointAt(tip, s);
    CairoSurface image = modelImage();
    ASSERT_TRUE(image);

    // Relative to the tip, the arrow reaches 14 right and 21 down (designed
    // units), its outline half of 1.6 beyond; all of it scales about the tip.
    // Pixel edges against the outline's edges.
    const InkBox ink = whiteInk(image.get(), 20, 90, 150, 250);
    const double half = 0.8 * s;
    EXPECT_NEAR(ink.left, tip.x - half, 1);
    EXPECT_NEAR(ink.top, tip.y - half, 1);
    EXPECT_NEAR(ink.right + 1, tip.x + 14 * s + half, 1);
    EXPECT_NEAR(ink.bottom + 1, tip.y + 21 * s + half, 1);

    // Black inside: 3 right and 8 down of the tip lies well within the fill.
    EXPECT_PIXEL_NEAR(pixelAt(image.get(), int(tip.x + 3 * s), int(tip.y + 8 * s)), (Argb{255, 0, 0, 0}), 1);
    // White outline along the left edge, night beyond it.
    int brightest = 0;
    for (int x = int(tip.x) - 3; x <= int(tip.x) + 1; ++x) {
      brightest = std::max(brightest, pixelAt(image.get(), x, int(tip.y + 8 * s)).r);
    }
    EXPECT_GE(brightest, 180);
    EXPECT_PIXEL_NEAR(pixelAt(image.get(), int(tip.x - half) - 3, int(tip.y + 8 * s)), NIGHT, 1);
  }
}

TEST_F(RenderStage, PointerShadowFallsTowardsItsOffset) {
  // On a transparent canvas with a red shadow and no outline, red comes from the shadow alone.
  ptr.setStrokeColour(Colour::grey(1, 0));
  ptr.setShadowColour({1, 0, 0, 1});
  const Point tip{100, 100};
  struct Case {
    double radius;
    Size offset;  // y upward
    int reach;    // pixels the shadow shows beyond the arrow's box along the offset
  };
  const Case cases[] = {
      {1.2, {0, -1}, 3},  // the stage's own: one point down, softened over about a pixel
      {4, {3, 0}, 7},     // wide and to the right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "radius " << c.radius);
    ptr.setShadowRadius(c.radius);
    ptr.setShadowOffset(c.offset);
    pointAt(tip, 1);
    CairoSurface image = modelImage();
    ASSERT_TRUE(image);

    InkBox arrow;  // the black fill's own pixels
    for (int y = 80; y < 150; ++y) {
      for (int x = 80; x < 150; ++x) {
        const Argb p = pixelAt(image.get(), x, y);
        if (p.a > 128 && p.r == 0) {
          arrow = {std::min(arrow.left, x), std::min(arrow.top, y), std::max(arrow.right, x),
                   std::max(arrow.bottom, y)};
        }
      }
    }
    ASSERT_GE(arrow.right, 0);
    // How far a pixel lies beyond the arrow's box along the offset (on screen) and against it.
    const bool down = c.offset.height < 0;
    const auto beyond = [&](int x, int y) { return down ? y - arrow.bottom : x - arrow.right; };
    const auto behind = [&](int x, int y) { return down ? arrow.top - y : arrow.left - x; };
    long toward = 0, away = 0;
    int strongest = 0, reach = 0;
    for (int y = 60; y < 170; ++y) {
      for (int x = 60; x < 170; ++x) {
        const int red = pixelAt(image.get(), x, y).r;
        strongest = std::max(strongest, red);
        if (beyond(x, y) > 0) toward += red;
        if (behind(x, y) > 0) away += red;
        if (red > 0) reach = std::max(reach, beyond(x, y));
      }
    }
    EXPECT_GT(toward, 200);
    EXPECT_LT(away * 10, toward);
    // Blurred, it spreads past the offset by about the radius.
    EXPECT_GE(reach, c.reach);
    EXPECT_LE(reach, c.reach + 3);
    // Black at 0.35: never darker than the shadow's opacity allows.
    EXPECT_GE(strongest, 20);
    EXPECT_LE(strongest, 90);
  }
}

TEST_F(RenderStage, HiddenLayersDrawNothing) {
  reveal();
  place({100, 50, 200, 150});
  pointAt({50, 120}, 2);
  struct Case {
    const char* what;
    Layer* layer;
    int x, y;      // a pixel the layer covers
    Argb beneath;  // what shows there once it is hidden
  };
  const Case cases[] = {
      {"pointer's outline", &ptr, 49, 120 + 16, NIGHT},
      {"picture", &picture, 105, 55, NIGHT},
      {"night", &night, 10, 10, CLEAR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.layer->setHidden(true);
    CairoSurface image = modelImage();
    ASSERT_TRUE(image);
    EXPECT_PIXEL_NEAR(pixelAt(image.get(), c.x, c.y), c.beneath, 1);
    c.layer->setHidden(false);
    image = modelImage();
    ASSERT_TRUE(image);
    EXPECT_FALSE(near(pixelAt(image.get(), c.x, c.y), c.beneath, 1));
  }
}

TEST_F(RenderStage, PresentationValuesDrawTheAnimationHalfWay) {
  reveal();
  {
    LayerTree::Transaction move(layers);
    move.setAnimationDuration(Seconds{1});
    picture.setFrame(toLayer({100, 50, 200, 150}));
  }
  {
    LayerTree::Transaction fade(layers);
    fade.setAnimationDuration(FADE_S);
    night.setOpacity(1);
  }
  clock.advance(FADE_S / 2);
  EXPECT_TRUE(animating(root, clock.now()));
  CairoSurface mid = presentedImage();
  // Half way through the fade: half the night's alpha.
  EXPECT_PIXEL_NEAR(pixelAt(mid.get(), 0, H - 1), (Argb{127, 0, 0, 0}), 2);
  // The model values already show the end.
  EXPECT_PIXEL_NEAR(pixelAt(modelImage().get(), 0, H - 1), NIGHT, 1);

  // Half way through the move, the picture lies half way between the whole
  // display and its rectangle: columns 50..350, rows 25..250, its red square 30 wide.
  clock.advance(Seconds{0.5} - FADE_S / 2);
  mid = presentedImage();
  EXPECT_PIXEL_NEAR(pixelAt(mid.get(), 53, 28), (Argb{255, 254, 51, 51}), 2);
  EXPECT_PIXEL_NEAR(pixelAt(mid.get(), 76, 51), (Argb{255, 254, 51, 51}), 2);
  EXPECT_PIXEL_NEAR(pixelAt(mid.get(), 48, 28), NIGHT, 1);
  EXPECT_PIXEL_NEAR(pixelAt(mid.get(), 53, 23), NIGHT, 1);
  EXPECT_PIXEL_NEAR(pixelAt(mid.get(), 346, 246), (Argb{255, 51, 254, 51}), 2);

  // Once everything has ended, the panel shows exactly the model values.
  clock.advance(Seconds{0.5});
  EXPECT_FALSE(animating(root, clock.now()));
  EXPECT_TRUE(sameImage(presentedImage().get(), modelImage().get(), 0));
}

// A snapshot taken mid-animation draws on another thread, while the live tree
// changes, exactly what the tree showed when it was taken: presented at that
// moment, and with its model values.
TEST_F(RenderStage, ASnapshotDrawsOnAnotherThreadWhatTheTreeShowedWhenTaken) {
  reveal();
  {
    LayerTree::Transaction move(layers);
    move.setAnimationDuration(Seconds{1});
    picture.setFrame(toLayer({100, 50, 200, 150}));
    night.setOpacity(1);
  }
  pointAt({50, 120}, 2);
  clock.advance(Seconds{0.3});
  const CairoSurface presented = presentedImage();
  const CairoSurface model = modelImage();
  const LayerSnapshot snapshot = LayerSnapshot::of(root);
  const TimePoint taken = clock.now();

  CairoSurface drawnPresented(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H));
  CairoSurface drawnModel;
  std::thread drawer([&] {
    {
      const CairoContext cr(cairo_create(drawnPresented.get()));
      render(cr.get(), snapshot, RenderValues::Presentation, taken, 1, H);
    }
    cairo_surface_flush(drawnPresented.get());
    drawnModel = renderLayersImage(snapshot, {W, H});
  });
  {
    LayerTree::Transaction change(layers);
    change.setDisableActions(true);
    picture.setFrame(toLayer({0, 0, 50, 50}));
    picture.setContents(drawSimulatedPicture(W / 2, H / 2));
    night.setBackgroundColour(Colour{0, 0, 1, 1});
    ptr.setHidden(true);
  }
  clock.advance(Seconds{0.2});
  drawer.join();

  ASSERT_TRUE(drawnModel);
  EXPECT_TRUE(sameImage(drawnPresented.get(), presented.get(), 0));
  EXPECT_TRUE(sameImage(drawnModel.get(), model.get(), 0));
  EXPECT_FALSE(near(pixelAt(modelImage().get(), 105, 55), pixelAt(model.get(), 105, 55), 10))
      << "the changes left the picture's pixels as they were";
}

TEST(Renderer, FadingLayerFadesAsOneImage) {
  // Opacity applies to a layer with everything it draws, never part through part.
  struct Case {
    const char* what;
    std::function<void(StageTree&)> arrange;
    int x, y;
    Argb want;
  };
  const Case cases[] = {
      {"sublayer over its parent's background",
       [](StageTree& t) {
         t.night.setFrame({0, 0, 100, 100});
         t.night.setBackgroundColour(Colour{1, 0, 0, 1});
         t.night.setOpacity(0.5F);
         auto child = std::make_unique<Layer>(t.layers);
         child->setFrame({0, 0, 50, 50});
         child->setBackgroundColour(Colour{0, 0, 1, 1});
         t.night.addSublayer(std::move(child));
       },
       10,
       H - 10,
       {128, 0, 0, 128}},
      {"outline over its own fill",
       [](StageTree& t) {
         t.pointAt({50, 50}, 4);
         t.ptr.setOpacity(0.5F);
         t.ptr.setShadowOpacity(0);
       },
       // The middle of the 6.4-pixel left outline, half of it over the fill.
       50,
       50 + 40,
       {128, 128, 128, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StageTree stage;
    LayerTree::Transaction now(stage.layers);
    now.setDisableActions(true);
    c.arrange(stage);
    CairoSurface image = stage.modelImage();
    ASSERT_TRUE(image);
    EXPECT_PIXEL_NEAR(pixelAt(image.get(), c.x, c.y), c.want, 2);
  }
}

// Two contents pixels per row in x: columns alternate black and white.
SurfaceRef stripes(int width) {
  CairoSurface image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, 1));
  {
    CairoContext cr(cairo_create(image.get()));
    for (int x = 0; x < width; ++x) {
      const double v = x % 2;
      cairo_set_source_rgb(cr.get(), v, v, v);
      cairo_rectangle(cr.get(), x, 0, 1, 1);
      cairo_fill(cr.get());
    }
  }
  cairo_surface_flush(image.get());
  return std::make_shared<Surface>(std::move(image), width, 1);
}

TEST_F(RenderStage, ContentsFiltersFollowTheLayer) {
  struct Case {
    const char* what;
    int contentsWidth;
    ScalingFilter min, mag;
    std::function<bool(int value)> eachColumn;  // over image columns 10..90
  };
  const Case cases[] = {
      // 2 → 100: a texel 50 columns wide, hard edged.
      {"nearest magnification keeps texels hard", 2, ScalingFilter::Linear, ScalingFilter::Nearest,
       [](int v) { return v == 0 || v == 255; }},
      // 500 → 100: a bilinear sample hits single texel centres and aliases to
      // black or white; trilinear averages each pixel's five texels.
      {"linear minification aliases", 500, ScalingFilter::Linear, ScalingFilter::Linear,
       [](int v) { return v <= 2 || v >= 253; }},
      {"trilinear minification averages", 500, ScalingFilter::Trilinear, ScalingFilter::Linear,
       [](int v) { return v >= 90 && v <= 165; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayerTree::Transaction now(layers);
    now.setDisableActions(true);
    picture.setFrame({0, 0, 100, 10});
    picture.setOpacity(1);
    picture.setContents(stripes(c.contentsWidth));
    picture.setMinificationFilter(c.min);
    picture.setMagnificationFilter(c.mag);
    CairoSurface image = modelImage();
    ASSERT_TRUE(image);
    for (int x = 10; x < 90; ++x) {
      const int v = pixelAt(image.get(), x, H - 5).g;
      ASSERT_TRUE(c.eachColumn(v)) << "column " << x << " = " << v;
    }
  }
  // Linear magnification blends: column 40 samples 0.31 of the way from the
  // black texel's centre to the white one's.
  picture.setContents(stripes(2));
  picture.setMagnificationFilter(ScalingFilter::Linear);
  EXPECT_NEAR(pixelAt(modelImage().get(), 40, H - 5).g, 79, 3);
}

TEST(Renderer, TheRealStageComposesAsCommanded) {
  // The fake stage on a 1920 × 1080 display, placed, with the arrow shown, once everything has settled.
  CommandHarness h;
  Stage& stage = h.playing(R"({"x":100,"y":100,"width":640,"height":360})");
  h.send(R"({"t":"pointer","on":true,"x":1000,"y":600})");
  h.advance(2);
  ASSERT_FALSE(animating(stage.root(), h.sim.queue().now()));
  CairoSurface image = renderLayersImage(stage.root(), {1920, 1080});
  ASSERT_TRUE(image);

  // A third of the simulated picture's size: its 40-point squares are 13 pixels here.
  EXPECT_PIXEL_NEAR(pixelAt(image.get(), 104, 104), (Argb{255, 254, 51, 51}), 3);
  EXPECT_PIXEL_NEAR(pixelAt(image.get(), 735, 455), (Argb{255, 51, 254, 51}), 3);
  for (const auto& [x, y] : {std::pair{98, 104}, {104, 98}, {742, 455}, {735, 462}, {0, 0}, {1919, 1079}}) {
    EXPECT_PIXEL_NEAR(pixelAt(image.get(), x, y), NIGHT, 1) << x << ", " << y;
  }
  // The arrow's tip where the command put it; black inside, white around.
  const InkBox ink = whiteInk(image.get(), 980, 580, 1040, 640);
  EXPECT_NEAR(ink.left, 1000 - 0.8, 1);
  EXPECT_NEAR(ink.top, 600 - 0.8, 1);
  EXPECT_PIXEL_NEAR(pixelAt(image.get(), 1003, 608), (Argb{255, 0, 0, 0}), 1);
}

TEST(Renderer, ExtremeGeometryLeavesTheRestDrawn) {
  // A context that falls into an error state stops drawing for good: the
  // panel would stay blank. A layer whose geometry cannot be drawn is skipped.
  struct Case {
    const char* what;
    std::function<void(StageTree&)> arrange;
  };
  const double huge = 1e300;
  const Case cases[] = {
      {"picture far beyond the display",
       [&](StageTree& t) {
         t.picture.setFrame({-huge, -huge, 2 * huge, huge});
       }},
      {"picture vanishingly small",
       [](StageTree& t) {
         t.picture.setFrame({10, 10, 1e-300, 1e-300});
       }},
      {"picture of no size",
       [](StageTree& t) {
         t.picture.setFrame({10, 10, 0, 0});
       }},
      {"picture at no number",
       [](StageTree& t) {
         t.picture.setPosition({std::nan(""), 0});
       }},
      {"night flattened", [](StageTree& t) { t.night.setAffineTransform(AffineTransform::scale(0, 1)); }},
      {"shadow thrown far and wide",
       [&](StageTree& t) {
         t.ptr.setShadowOffset({huge, -huge});
         t.ptr.setShadowRadius(huge);
       }},
      {"shadow at no number", [](StageTree& t) { t.ptr.setShadowRadius(std::nan("")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StageTree stage;
    stage.reveal();
    stage.place({100, 50, 200, 150});
    stage.pointAt({50, 120}, 2);
    {
      LayerTree::Transaction now(stage.layers);
      now.setDisableActions(true);
      c.arrange(stage);
    }
    CairoSurface image = stage.modelImage();
    ASSERT_TRUE(image) << "the context fell into an error";
    // The arrow, drawn last, is still there.
    EXPECT_GE(pixelAt(image.get(), 49, 136).r, 200);
  }
}

TEST(LayersImage, NothingWhenTheImageCannotBeMade) {
  struct : Clock {
    TimePoint now() const override { return {}; }
  } clock;
  LayerTree tree(clock);
  for (const PixelSize size : {PixelSize{0, 10}, PixelSize{10, 0}, PixelSize{-1, 10}, PixelSize{40000, 10}}) {
    EXPECT_FALSE(renderLayersImage(tree.root(), size)) << size.width << " x " << size.height;
  }
}

TEST_F(RenderStage, LayersPngRoundTripsItsPixels) {
  const ScratchDir dir("wrenmoor-png");
  reveal();
  place({100, 50, 200, 150});
  pointAt({50, 120}, 1.5);
  CairoSurface image = modelImage();
  ASSERT_TRUE(image);
  const std::string file = (dir.path() / "layers.png").string();

  ASSERT_TRUE(writePng(image.get(), file));
  CairoSurface decoded(cairo_image_surface_create_from_png(file.c_str()));
  ASSERT_EQ(cairo_surface_status(decoded.get()), CAIRO_STATUS_SUCCESS);
  // PNG keeps straight colour; going back to premultiplied may round by one.
  EXPECT_TRUE(sameImage(decoded.get(), image.get(), 1));

  // Writing again replaces the file.
  CairoSurface small(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 3, 2));
  ASSERT_TRUE(writePng(small.get(), file));
  decoded.reset(cairo_image_surface_create_from_png(file.c_str()));
  EXPECT_EQ(cairo_image_surface_get_width(decoded.get()), 3);
}

TEST(Png, UnwritablePathsFail) {
  const ScratchDir dir("wrenmoor-png");
  CairoSurface image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4));
  const std::string inside = dir.path().string();
  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"missing directory", inside + "/missing/shot.png"},
      {"a directory", inside},
      {"a NUL cuts the path short", inside + "/cut" + std::string(1, '\0') + "rest.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(writePng(image.get(), c.path));
  }
  EXPECT_FALSE(writePng(nullptr, inside + "/none.png"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a failed write left a file";
}

}  // namespace
}  // namespace wrenmoor

namespace wrenmoor {
namespace {

// A frame of the picture's size: blue, with a red square at `square` when given.
SurfaceRef framePicture(int width, int height, std::optional<Rect> square,
                        std::optional<std::vector<Rect>> changed = std::nullopt) {
  CairoSurface image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  {
    CairoContext cr(cairo_create(image.get()));
    cairo_set_source_rgb(cr.get(), 0.1, 0.2, 0.8);
    cairo_paint(cr.get());
    if (square) {
      cairo_set_source_rgb(cr.get(), 0.9, 0.1, 0.1);
      cairo_rectangle(cr.get(), square->x, square->y, square->width, square->height);
      cairo_fill(cr.get());
    }
  }
  cairo_surface_flush(image.get());
  return std::make_shared<Surface>(std::move(image), width, height, std::move(changed));
}

// A new frame that says where it changed is drawn again only there, and that
// is enough: the canvas then equals one drawn whole, at a fractional scale,
// with the pointer over the change and at the picture's edges.
TEST_F(RenderStage, DrawingOnlyTheChangedPartsOfAFrameEqualsDrawingAll) {
  constexpr double SCALE = 1.5;
  const int width = static_cast<int>(W * SCALE);
  const int height = static_cast<int>(H * SCALE);
  const struct Case {
    const char* name;
    Rect square;  // frame pixels
  } cases[] = {
      {"inside", {40, 30, 20, 16}},
      {"at the top-left corner", {0, 0, 9, 7}},
      {"at the bottom-right corner", {190, 143, 10, 7}},
      {"under the pointer", {95, 60, 30, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reveal();
    place({50, 40, 200, 150});
    pointAt({200, 120}, 1);
    {
      LayerTree::Transaction swap(layers);
      swap.setDisableActions(true);
      picture.setContents(framePicture(200, 150, std::nullopt));
    }
    CairoSurface canvas(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    {
      CairoContext cr(cairo_create(canvas.get()));
      render(cr.get(), root, RenderValues::Presentation, clock.now(), SCALE, H);
    }

    std::optional<std::vector<Rect>> told;
    int wholeChanges = 0;
    layers.setOnChange([&] { ++wholeChanges; });
    layers.setOnContentsChange([&](const Layer& layer, const std::vector<Rect>& parts) {
      EXPECT_EQ(&layer, &picture);
      told = parts;
    });
    {
      LayerTree::Transaction swap(layers);
      swap.setDisableActions(true);
      picture.setContents(framePicture(200, 150, c.square, std::vector<Rect>{c.square}));
    }
    layers.setOnChange({});
    layers.setOnContentsChange({});
    EXPECT_EQ(wholeChanges, 0) << "a frame that says where it changed changed everything";
    ASSERT_TRUE(told.has_value());

    const auto boxes = canvasBoxesOf(root, picture, {c.square}, clock.now(), SCALE, H);
    ASSERT_TRUE(boxes.has_value());
    ASSERT_EQ(boxes->size(), 1u);
    const CanvasBox* box = &boxes->front();
    ASSERT_FALSE(box->empty());
    {
      CairoContext cr(cairo_create(canvas.get()));
      cairo_rectangle(cr.get(), box->x0, box->y0, box->x1 - box->x0, box->y1 - box->y0);
      cairo_clip(cr.get());
      cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
      cairo_paint(cr.get());
      cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
      render(cr.get(), root, RenderValues::Presentation, clock.now(), SCALE, H);
    }
    cairo_surface_flush(canvas.get());
    CairoSurface whole(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    {
      CairoContext cr(cairo_create(whole.get()));
      render(cr.get(), root, RenderValues::Presentation, clock.now(), SCALE, H);
    }
    cairo_surface_flush(whole.get());
    // Within rounding: a blend clipped to a box rounds a level or two apart
    // from the same blend unclipped; a part left undrawn differs by far more.
    EXPECT_TRUE(sameImage(canvas.get(), whole.get(), 3));
  }
}

// Contents of another size, or that do not say where they changed, change everything.
TEST_F(RenderStage, NewContentsOfAnotherSizeOrUntoldChangeEverything) {
  reveal();
  place({50, 40, 200, 150});
  const struct Case {
    const char* name;
    SurfaceRef next;
  } cases[] = {
      {"another size", framePicture(100, 150, std::nullopt, std::vector<Rect>{{0, 0, 1, 1}})},
      {"untold", framePicture(200, 150, std::nullopt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    picture.setContents(framePicture(200, 150, std::nullopt));
    int wholeChanges = 0;
    int partChanges = 0;
    layers.setOnChange([&] { ++wholeChanges; });
    layers.setOnContentsChange([&](const Layer&, const std::vector<Rect>&) { ++partChanges; });
    picture.setContents(c.next);
    layers.setOnChange({});
    layers.setOnContentsChange({});
    EXPECT_EQ(wholeChanges, 1);
    EXPECT_EQ(partChanges, 0);
  }
}

}  // namespace
}  // namespace wrenmoor
