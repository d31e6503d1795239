/*
 * Constructs the stage in two steps: the constructor sets up the layers from the screen's size and
 * scale, then build makes the panel, which can fail, and connects the two. Callers go through
 * create, so they get a stage with a panel or null.
 */
#include "stage/stage.h"

#include <cmath>

namespace wrenmoor {
namespace {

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

// Members initialise in the order the header declares them: the size and scale must precede
// staged_, which uses them, and the layer references after it point into staged_.
Stage::Stage(Platform& platform, const Options& options, WindowLevel stageLevel, EventWriter& out,
             const ScreenInfo& shown)
    : screen_(shown),
      W_(shown.frame.standardized().width),
      H_(shown.frame.standardized().height),
      scale_(scaleOf(shown)),
      staged_(platform.queue, {W_, H_}, scale_),
      layers_(staged_.tree),
      root_(staged_.root),
      night_(staged_.night),
      picture_(staged_.picture),
      ptr_(staged_.ptr),
      platform_(platform),
      options_(options),
      stageLevel_(stageLevel),
      out_(out),
      shots_(out, platform.queue) {}

bool Stage::build() {
  panel_ = platform_.windows.createPanel(
      {.frame = screen_.frame, .level = stageLevel_, .title = "Wrenmoor stage", .ignoresMouseEvents = true});
  if (!panel_) return false;

  panel_->host(root_);
  // Set only once panel_ exists, since both callbacks use it unchecked.
  layers_.setOnChange([this] { panel_->setNeedsDisplay(); });
  layers_.setOnContentsChange(
      [this](const Layer& layer, const std::vector<Rect>& parts) { panel_->setNeedsDisplay(layer, parts); });
  out_.say(Event("ready").with("wid", static_cast<std::int64_t>(raw(panel_->number()))));
  return true;
}

Rect Stage::toLayer(Rect r) const { return flippedY(r, H_); }

}  // namespace wrenmoor
