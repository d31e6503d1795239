#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "base/geometry.h"

namespace wrenmoor::x11 {

// What recent frames changed on a surface, for consumers that each hold the
// surface as some frame left it and want to draw only what they lack (a
// buffer-age damage ring). Frames are numbered from 1 in the order recorded;
// 0 stands for a consumer that never drew. Pure arithmetic, on any one thread.
class DamageRing {
 public:
  struct Limits {
    // How many frames behind a consumer may be and still be told what changed.
    std::size_t framesKept = 4;
    // Past this many rectangles an answer is their bounding box: drawing
    // stays in proportion and requests stay small.
    std::size_t mostRectangles = 64;
  };

  // What a consumer must draw to show the latest frame.
  struct Missed {
    // It holds nothing usable: it never drew, is older than the ring keeps,
    // drew before a reset, or names a frame the ring never made.
    bool everything = false;
    // Inside the surface and not overlapping, top to bottom then left to
    // right; the whole surface when `everything`, none when nothing changed.
    std::vector<PixelRect> rects;
  };

  DamageRing(PixelSize size, Limits limits);

  // Records the next frame, which changed `changed` (pixels; what lies
  // outside the surface is left out). Gives the frame's number.
  std::uint64_t record(const std::vector<PixelRect>& changed);
  // The surface is `size` now and all of it is new, as after a resize: records
  // a frame that changed everything, whose number it gives, and forgets the rest.
  std::uint64_t reset(PixelSize size);

  // What a consumer brought up to date at frame `held` has missed since.
  Missed missedSince(std::uint64_t held) const;

  // The latest frame's number; 0 before the first.
  std::uint64_t latest() const { return latest_; }
  PixelSize size() const { return size_; }

 private:
  struct Frame {
    std::uint64_t number;
    std::vector<PixelRect> changed;  // as an answer gives it: clipped, disjoint, capped
  };

  // `rects`, none empty, as the same pixels in an answer's form.
  std::vector<PixelRect> merged(std::vector<PixelRect> rects) const;

  PixelSize size_;
  Limits limits_;
  std::uint64_t latest_ = 0;
  std::deque<Frame> frames_;  // the last ones recorded since the last reset, oldest first
};

}  // namespace wrenmoor::x11
