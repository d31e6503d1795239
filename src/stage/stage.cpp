/*
 * Builds the stage in two steps: the constructor sets up the members and the layer tree, then
 * `build` makes the panel, ties layer changes to its redraws and says "ready". `create` runs both,
 * so a caller gets a stage with a panel or null.
 */
#include "stage/stage.h"

#include <cmath>

namespace wrenmoor {
namespace {

// Not-a-number fails `>=`, so it too becomes 1.
double scaleOf(const ScreenInfo& screen) {
  // A factor below 1, zero or not a number cannot describe a real display.
  return screen.backingScale >= 1 ? screen.backingScale : 1.0;
}

}  // namespace

std::unique_ptr<Stage> Stage::create(Platform& platform, const Options& options, WindowLevel stageLevel,
                                     EventWriter& out, const ScreenInfo& screen) {
  std::unique_ptr<Stage> stage(new Stage(platform, options, stageLevel, out, screen));
  if (!stage->build()) return nullptr;
  return stage;
}

// Members are initialised in the header's order: W, H and scale come before `staged`, which takes
// them, and the layer references after it.
Stage::Stage(Platform& platform, const Options& options, WindowLevel stageLevel, EventWriter& out,
             const ScreenInfo& shown)
    : screen(shown),
      W(shown.frame.standardized().width),
      H(shown.frame.standardized().height),
      scale(scaleOf(shown)),
      staged(platform.queue, {W, H}, scale),
      layers(staged.tree),
      root(staged.root),
      night(staged.night),
      picture(staged.picture),
      ptr(staged.ptr),
      platform_(platform),
      options_(options),
      stageLevel_(stageLevel),
      out_(out),
      shots_(out, platform.queue) {}

bool Stage::build() {
  panel = platform_.windows.createPanel(
      {.frame = screen.frame, .level = stageLevel_, .title = "Wrenmoor stage", .ignoresMouseEvents = true});
  if (!panel) return false;

  panel->host(root);
  layers.setOnChange([this] { panel->setNeedsDisplay(); });
  layers.setOnContentsChange(
      [this](const Layer& layer, const std::vector<Rect>& parts) { panel->setNeedsDisplay(layer, parts); });
  out_.say(Event("ready").with("wid", static_cast<std::int64_t>(raw(panel->number()))));
  return true;
}

// With H 1080, a rectangle at y 100 and 200 high gets y 1080 - 100 - 200 = 780.
Rect Stage::toLayer(Rect r) const {
  const Rect s = r.standardized();
  return {s.minX(), (H - s.minY()) - s.height, s.width, s.height};
}

}  // namespace wrenmoor
