// Client-side cost of drawing the stage: one repaint of the panel during the
// picture's move, and one "layers" snapshot, on a 1920 × 1080 display.
#include <benchmark/benchmark.h>

#include <memory>

#include "layers/layer_tree.h"
#include "layers/renderer.h"
#include "stage/png.h"
#include "stage/simulated_picture.h"
#include "stage/stage_layers.h"
#include "stage/tunables.h"
#include "support/manual_clock.h"

namespace wrenmoor {
namespace {

constexpr int W = 1920;
constexpr int H = 1080;

// The stage's layers as the stage builds them, revealed with a full-size frame
// and with the arrow shown, then sent towards `picWidth` wide (same aspect).
struct Stage {
  explicit Stage(double picWidth) {
    {
      LayerTree::Transaction reveal(layers);
      reveal.setDisableActions(true);
      picture.setContents(drawSimulatedPicture(W, H));
      picture.setOpacity(static_cast<float>(NIGHT_ALPHA));
      ptr.setPosition({700, 400});
      ptr.setHidden(false);
    }
    const double picHeight = picWidth * H / W;
    {
      LayerTree::Transaction move(layers);
      move.setAnimationDuration(MOVE_S);
      move.setTimingCurve({0.22, 1.0, 0.36, 1.0});
      picture.setFrame({(W - picWidth) / 2, (H - picHeight) / 2, picWidth, picHeight});
    }
    {
      LayerTree::Transaction fade(layers);
      fade.setAnimationDuration(FADE_S);
      night.setOpacity(1);
    }
  }

  ManualClock clock;
  StageLayers staged{clock, {W, H}, 1};
  LayerTree& layers = staged.tree;
  Layer& root = staged.root;
  Layer& night = staged.night;
  Layer& picture = staged.picture;
  ShapeLayer& ptr = staged.ptr;
};

// One frame of the panel a third of the way into the move (the fade still
// running), cleared first as a repaint is.
void BM_RepaintDuringMove(benchmark::State& state) {
  Stage stage(static_cast<double>(state.range(0)));
  stage.clock.advance(MOVE_S / 3);
  CairoSurface target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, W, H));
  CairoContext cr(cairo_create(target.get()));
  for (auto _ : state) {
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr.get());
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
    render(cr.get(), stage.root, RenderValues::Presentation, stage.clock.now(), 1, H);
    cairo_surface_flush(target.get());
    benchmark::DoNotOptimize(cairo_image_surface_get_data(target.get()));
  }
}
// The picture's width a third of the way from 1920 to a target of 1440, 960 or 480.
BENCHMARK(BM_RepaintDuringMove)
    ->Arg(1440)
    ->Arg(960)
    ->Arg(480)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// The drawing half of a "layers" snapshot of the placed stage.
void BM_LayersImage(benchmark::State& state) {
  Stage stage(960);
  for (auto _ : state) {
    CairoSurface image = renderLayersImage(stage.root, {W, H});
    benchmark::DoNotOptimize(image.get());
  }
}
BENCHMARK(BM_LayersImage)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

// A whole "layers" snapshot of the placed stage: the model values drawn, then encoded to a file.
void BM_LayersPng(benchmark::State& state) {
  Stage stage(960);
  for (auto _ : state) {
    CairoSurface image = renderLayersImage(stage.root, {W, H});
    if (!image || !writePng(image.get(), "/tmp/wrenmoor-render-bench-layers.png")) {
      state.SkipWithError("no PNG written");
      break;
    }
  }
}
BENCHMARK(BM_LayersPng)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace wrenmoor

BENCHMARK_MAIN();
