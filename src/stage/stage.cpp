#include "stage/stage.h"

#include <cmath>

#include "stage/pointer_shape.h"
#include "stage/tunables.h"

namespace wrenmoor {
namespace {

double scaleOf(const ScreenInfo& screen) {
  // A factor below 1, zero or not a number cannot describe a real display.
  return screen.backingScale >= 1 ? screen.backingScale : 1.0;
}

template <typename T>
T& add(Layer& parent, LayerTree& tree) {
  return static_cast<T&>(parent.addSublayer(std::make_unique<T>(tree)));
}

}  // namespace

std::unique_ptr<Stage> Stage::create(Platform& platform, const Options& options, WindowLevel stageLevel,
                                     EventWriter& out, const ScreenInfo& screen) {
  std::unique_ptr<Stage> stage(new Stage(platform, options, stageLevel, out, screen));
  if (!stage->build()) return nullptr;
  return stage;
}

Stage::Stage(Platform& platform, const Options& options, WindowLevel stageLevel, EventWriter& out,
             const ScreenInfo& shown)
    : screen(shown),
      W(shown.frame.standardized().width),
      H(shown.frame.standardized().height),
      scale(scaleOf(shown)),
      layers(platform.queue),
      root(layers.root()),
      night(add<Layer>(root, layers)),
      picture(add<Layer>(root, layers)),
      ptr(add<ShapeLayer>(root, layers)),
      platform_(platform),
      options_(options),
      stageLevel_(stageLevel),
      out_(out) {}

bool Stage::build() {
  panel = platform_.windows.createPanel(
      {.frame = screen.frame, .level = stageLevel_, .title = "Wrenmoor stage", .ignoresMouseEvents = true});
  if (!panel) return false;

  // Nothing here animates: the tree is being set up, not changed.
  LayerTree::Transaction setup(layers);
  setup.setDisableActions(true);

  const Rect bounds{0, 0, W, H};
  root.setFrame(bounds);
  root.setOpaque(false);

  night.setFrame(bounds);
  night.setBackgroundColour(Colour::grey(0, NIGHT_ALPHA));
  night.setOpacity(0);
  night.setOpaque(false);

  picture.setFrame(bounds);
  picture.setContentsScale(scale);
  picture.setOpacity(0);
  picture.setOpaque(false);
  picture.setMasksToBounds(true);
  picture.setMinificationFilter(ScalingFilter::Trilinear);
  picture.setMagnificationFilter(ScalingFilter::Linear);

  ptr.setPath(pointerPath());
  ptr.setBounds({0, 0, POINTER_BOX, POINTER_BOX});
  ptr.setAnchorPoint(POINTER_ANCHOR);
  ptr.setFillColour(Colour::grey(0, 1));
  ptr.setStrokeColour(Colour::grey(1, 1));
  ptr.setLineWidth(1.6);
  ptr.setLineJoin(LineJoin::Round);
  ptr.setShadowColour(Colour::grey(0, 1));
  ptr.setShadowOpacity(0.35F);
  ptr.setShadowOffset({0, -1});
  ptr.setShadowRadius(1.2);
  ptr.setHidden(true);
  ptr.setZPosition(10);

  panel->host(root);
  layers.setOnChange([this] { panel->setNeedsDisplay(); });
  out_.say(Event("ready").with("wid", static_cast<std::int64_t>(raw(panel->number()))));
  return true;
}

Rect Stage::toLayer(Rect r) const {
  const Rect s = r.standardized();
  return {s.minX(), (H - s.minY()) - s.height, s.width, s.height};
}

}  // namespace wrenmoor
