#include "platform/x11/panel/paint_pacing.h"

namespace wrenmoor::x11 {
namespace {

// `a` at or before `b`, across a wrap of the numbers.
bool notAfter(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(b - a) >= 0; }

}  // namespace

bool PaintPacing::painted(std::uint32_t sequence) {
  untaken_.push_back(sequence);
  return untaken_.size() % PAINTS_PER_QUESTION == 0;
}

bool PaintPacing::taken(std::uint32_t sequence) {
  const bool wasHeld = heldBack();
  while (!untaken_.empty() && notAfter(untaken_.front(), sequence)) untaken_.pop_front();
  return wasHeld && !heldBack();
}

}  // namespace wrenmoor::x11
