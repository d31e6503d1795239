#include "platform/x11/panel/damage_ring.h"

#include <algorithm>
#include <utility>

namespace wrenmoor::x11 {
namespace {

PixelRect boundsOf(const std::vector<PixelRect>& rects) {
  PixelRect all;
  for (const PixelRect& r : rects) all = boundingBox(all, r);
  return all;
}

// The pixels of `rects` (none empty) in y-x bands: cut at every top and bottom
// edge, each band's spans joined where they overlap or touch, and a band
// joined to the one above when their spans match. The pieces do not overlap,
// so a consumer may draw them one by one, and overlapping damage from several
// frames costs nothing twice.
std::vector<PixelRect> disjointUnion(const std::vector<PixelRect>& rects) {
  std::vector<int> edges;
  edges.reserve(rects.size() * 2);
  for (const PixelRect& r : rects) {
    edges.push_back(r.y);
    edges.push_back(r.bottom());
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

  std::vector<PixelRect> out;
  std::vector<std::pair<int, int>> above;  // the spans of the band just above, if any
  std::size_t aboveFirst = 0;              // where that band's pieces start in `out`
  std::vector<std::pair<int, int>> spans;
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    const int top = edges[i];
    const int bottom = edges[i + 1];
    spans.clear();
    for (const PixelRect& r : rects)
      if (r.y <= top && r.bottom() >= bottom) spans.emplace_back(r.x, r.right());
    std::sort(spans.begin(), spans.end());
    std::size_t joined = 0;
    for (std::size_t k = 1; k < spans.size(); ++k) {
      if (spans[k].first <= spans[joined].second)
        spans[joined].second = std::max(spans[joined].second, spans[k].second);
      else
        spans[++joined] = spans[k];
    }
    if (!spans.empty()) spans.resize(joined + 1);

    if (!spans.empty() && spans == above) {
      for (std::size_t k = aboveFirst; k < out.size(); ++k) out[k].height += bottom - top;
      continue;
    }
    aboveFirst = out.size();
    for (const auto& [left, right] : spans) out.push_back({left, top, right - left, bottom - top});
    above = spans;
  }
  return out;
}

}  // namespace

DamageRing::DamageRing(PixelSize size, Limits limits) : size_(size), limits_(limits) {}

std::uint64_t DamageRing::record(const std::vector<PixelRect>& changed) {
  const PixelRect surface{0, 0, size_.width, size_.height};
  // Once the ring is full, the frame it forgets lends the new one its storage:
  // a steady stream of frames allocates nothing here.
  std::vector<PixelRect> inside;
  if (!frames_.empty() && frames_.size() >= limits_.framesKept) {
    inside = std::move(frames_.front().changed);
    inside.clear();
    frames_.pop_front();
  }
  for (const PixelRect& r : changed)
    if (const PixelRect part = intersection(r, surface); !part.empty()) inside.push_back(part);
  // Many rectangles in one frame (a busy window's damage) are not worth
  // cutting into bands: their bounding box serves, as it would past the cap.
  if (inside.size() > limits_.mostRectangles)
    inside = {boundsOf(inside)};
  else
    inside = merged(std::move(inside));
  frames_.push_back({++latest_, std::move(inside)});
  while (frames_.size() > limits_.framesKept) frames_.pop_front();
  return latest_;
}

std::uint64_t DamageRing::reset(PixelSize size) {
  size_ = size;
  frames_.clear();
  return ++latest_;
}

DamageRing::Missed DamageRing::missedSince(std::uint64_t held) const {
  if (held == latest_ && held != 0) return {};
  // Frames after `held` are the last latest_ - held recorded; all must still be here.
  if (held == 0 || held > latest_ || latest_ - held > frames_.size()) {
    const PixelRect surface{0, 0, size_.width, size_.height};
    return {true, surface.empty() ? std::vector<PixelRect>{} : std::vector{surface}};
  }
  const auto first = frames_.end() - static_cast<std::ptrdiff_t>(latest_ - held);
  if (first + 1 == frames_.end()) return {false, first->changed};
  std::vector<PixelRect> all;
  for (auto frame = first; frame != frames_.end(); ++frame)
    all.insert(all.end(), frame->changed.begin(), frame->changed.end());
  return {false, merged(std::move(all))};
}

std::vector<PixelRect> DamageRing::merged(std::vector<PixelRect> rects) const {
  // One rectangle is its own union: the common frame of one window's change.
  if (rects.size() <= 1) return rects;
  std::vector<PixelRect> pieces = disjointUnion(rects);
  if (pieces.size() > limits_.mostRectangles) return {boundsOf(pieces)};
  return pieces;
}

}  // namespace wrenmoor::x11
