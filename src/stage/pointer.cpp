/*
 * Applies one pointer command to the arrow layer, all within a single transaction with implicit
 * animations off, so the arrow jumps to its new state.
 */
#include <algorithm>

#include "base/thread_check.h"
#include "stage/stage.h"

namespace wrenmoor {
namespace {

constexpr double SMALLEST_POINTER = 1;
constexpr double LARGEST_POINTER = 4;

}  // namespace

void Stage::pointer(const PointerCommand& command) {
  assertMainThread(platform_.queue);
  LayerTree::Transaction now(layers_);
  now.setDisableActions(true);
  // Hiding keeps the last colours, scale and position; showing sets them all.
  if (!command.on || leaving_ || !command.x || !command.y) {
    ptr_.setHidden(true);
    return;
  }
  // A missing size means 1; a size of 10 becomes 4 and 0.2 becomes 1.
  const double size = std::clamp(command.size.value_or(1), SMALLEST_POINTER, LARGEST_POINTER);
  ptr_.setFillColour(command.fill.value_or(Colour::grey(0, 1)));
  ptr_.setStrokeColour(command.outline.value_or(Colour::grey(1, 1)));
  ptr_.setAffineTransform(AffineTransform::scale(size, size));
  // Commands count y downward, layers upward.
  ptr_.setPosition(flippedY(Point{*command.x, *command.y}, H_));
  ptr_.setHidden(false);
}

}  // namespace wrenmoor
