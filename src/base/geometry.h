#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace wrenmoor {

// Display points unless a name says pixels. Command coordinates have a top-left
// origin with y growing downward; layer coordinates a bottom-left origin.
struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  // Negative widths or heights folded so that both are not negative.
  Rect standardized() const {
    Rect r = *this;
    if (r.width < 0) {
      r.x += r.width;
      r.width = -r.width;
    }
    if (r.height < 0) {
      r.y += r.height;
      r.height = -r.height;
    }
    return r;
  }
  double minX() const { return std::min(x, x + width); }
  double minY() const { return std::min(y, y + height); }
  double maxX() const { return std::max(x, x + width); }
  double maxY() const { return std::max(y, y + height); }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// `r`, standardized, in a space `height` tall whose y axis runs the other way:
// the one flip between the top-left coordinates of commands and windows and
// the bottom-left ones of layers, either way.
inline Rect flippedY(const Rect& r, double height) {
  const Rect s = r.standardized();
  return {s.x, (height - s.y) - s.height, s.width, s.height};
}
inline Point flippedY(Point p, double height) { return {p.x, height - p.y}; }

// Pixels, kept apart from points so every scaling is written out.
struct PixelSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// Whole pixels with a top-left origin; empty when a side is not positive.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool empty() const { return width <= 0 || height <= 0; }
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The part of `a` inside `b`; an empty rectangle when they do not overlap.
inline PixelRect intersection(const PixelRect& a, const PixelRect& b) {
  const int x0 = std::max(a.x, b.x);
  const int y0 = std::max(a.y, b.y);
  const int x1 = std::min(a.right(), b.right());
  const int y1 = std::min(a.bottom(), b.bottom());
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

// The rectangle from (x0, y0) up to, not including, (x1, y1).
inline PixelRect edges(int x0, int y0, int x1, int y1) { return {x0, y0, x1 - x0, y1 - y0}; }

// The whole pixels that the span from (x0, y0) to (x1, y1) touches.
inline PixelRect enclosing(double x0, double y0, double x1, double y1) {
  return edges(static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)), static_cast<int>(std::ceil(x1)),
               static_cast<int>(std::ceil(y1)));
}

// `r` grown by `by` pixels on every side (shrunk when negative).
inline PixelRect grown(const PixelRect& r, int by) { return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by}; }

inline bool overlaps(const PixelRect& a, const PixelRect& b) { return !intersection(a, b).empty(); }
inline bool contains(const PixelRect& outer, const PixelRect& inner) {
  return outer.x <= inner.x && outer.y <= inner.y && outer.right() >= inner.right() && outer.bottom() >= inner.bottom();
}

// `box` without `hole`: up to four rectangles.
inline std::vector<PixelRect> without(const PixelRect& box, const PixelRect& hole) {
  if (!overlaps(box, hole)) return {box};
  std::vector<PixelRect> out;
  if (hole.y > box.y) out.push_back(edges(box.x, box.y, box.right(), hole.y));
  if (hole.bottom() < box.bottom()) out.push_back(edges(box.x, hole.bottom(), box.right(), box.bottom()));
  const int y0 = std::max(box.y, hole.y);
  const int y1 = std::min(box.bottom(), hole.bottom());
  if (hole.x > box.x) out.push_back(edges(box.x, y0, hole.x, y1));
  if (hole.right() < box.right()) out.push_back(edges(hole.right(), y0, box.right(), y1));
  std::erase_if(out, [](const PixelRect& b) { return b.empty(); });
  return out;
}

// The smallest rectangle holding both; an empty one adds nothing.
inline PixelRect boundingBox(const PixelRect& a, const PixelRect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const int x0 = std::min(a.x, b.x);
  const int y0 = std::min(a.y, b.y);
  return {x0, y0, std::max(a.right(), b.right()) - x0, std::max(a.bottom(), b.bottom()) - y0};
}

// Straight (not premultiplied) sRGB components; red, green and blue on 0..1.
// Readers may pass values outside 0..1 on unchanged; drawing clamps.
struct Colour {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  static constexpr Colour grey(double white, double alpha) { return {white, white, white, alpha}; }
  friend bool operator==(const Colour&, const Colour&) = default;
};

// x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  static constexpr AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  bool isIdentity() const { return *this == AffineTransform{}; }
  friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

}  // namespace wrenmoor
