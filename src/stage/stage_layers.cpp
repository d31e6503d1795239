/*
 * Sets up the layer tree the stage draws with: the initialiser list adds the layers, then one
 * transaction gives them their starting look.
 */
#include "stage/stage_layers.h"

#include "stage/pointer_shape.h"
#include "stage/tunables.h"

namespace wrenmoor {
namespace {

template <typename T>
T& add(LayerTree& tree) {
  return static_cast<T&>(tree.root().addSublayer(std::make_unique<T>(tree)));
}

}  // namespace

// The struct declares `tree` first because the other members refer into it. Night, picture and ptr
// are added to the root in their declared order, so reordering the members would change the
// stacking.
StageLayers::StageLayers(const Clock& clock, Size size, double scale)
    : tree(clock), root(tree.root()), night(add<Layer>(tree)), picture(add<Layer>(tree)), ptr(add<ShapeLayer>(tree)) {
  // Nothing here animates: the tree is being set up, not changed.
  LayerTree::Transaction setup(tree);
  setup.setDisableActions(true);

  const Rect bounds{0, 0, size.width, size.height};
  root.setFrame(bounds);
  root.setOpaque(false);

  night.setFrame(bounds);
  night.setBackgroundColour(Colour::grey(0, NIGHT_ALPHA));
  // Opacity scales the colour's alpha, so even at 1 the dimming stops at 0.996.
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
  // Puts the arrow above its siblings, whose z position is not set here.
  ptr.setZPosition(10);
}

}  // namespace wrenmoor
