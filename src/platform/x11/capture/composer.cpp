#include "platform/x11/capture/composer.h"

#include <xcb/xfixes.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace wrenmoor::x11 {
namespace {

xcb_render_fixed_t fixed(double v) { return static_cast<xcb_render_fixed_t>(std::lround(v * 65536.0)); }

// The target pixels that `r` (root pixels) can touch when placed, filtering's
// reach included when scaled.
PixelRect placed(const PixelRect& r, const ScenePlacement& p) {
  const PixelRect touched =
      enclosing((r.x - p.originX) * p.scaleX + p.offsetX, (r.y - p.originY) * p.scaleY + p.offsetY,
                (r.right() - p.originX) * p.scaleX + p.offsetX, (r.bottom() - p.originY) * p.scaleY + p.offsetY);
  return p.unscaled() ? touched : grown(touched, 1);
}

// The target pixels `r` covers whole, every sample inside it: what an opaque
// window hides of what lies below.
PixelRect covered(const PixelRect& r, const ScenePlacement& p) {
  const double x0 = (r.x - p.originX) * p.scaleX + p.offsetX;
  const double y0 = (r.y - p.originY) * p.scaleY + p.offsetY;
  const double x1 = (r.right() - p.originX) * p.scaleX + p.offsetX;
  const double y1 = (r.bottom() - p.originY) * p.scaleY + p.offsetY;
  const PixelRect inside = edges(static_cast<int>(std::ceil(x0)), static_cast<int>(std::ceil(y0)),
                                 static_cast<int>(std::floor(x1)), static_cast<int>(std::floor(y1)));
  return p.unscaled() ? inside : grown(inside, -1);
}

}  // namespace

void Composer::readBackground() {
  xcb_connection_t* c = display_.get();
  const xcb_window_t root = display_.connection().root();
  background_ = {};
  const auto property = awaitReply(c, xcb_get_property(c, 0, root, display_.atoms().rootPixmap, XCB_ATOM_PIXMAP, 0, 1),
                                   xcb_get_property_reply);
  if (!property || property->format != 32 || xcb_get_property_value_length(property.reply.get()) < 4) return;
  xcb_pixmap_t pixmap = 0;
  std::memcpy(&pixmap, xcb_get_property_value(property.reply.get()), sizeof pixmap);
  const auto geometry = awaitReply(c, xcb_get_geometry(c, pixmap), xcb_get_geometry_reply);
  // A pixmap of another depth (or one freed by its owner) is no background we can draw.
  if (!geometry || geometry->depth != display_.connection().screen().root_depth) return;
  const std::uint32_t picture = xcb_generate_id(c);
  const std::uint32_t values[] = {XCB_RENDER_REPEAT_NORMAL};
  const auto made = xcb_render_create_picture_checked(
      c, picture, pixmap, display_.extensions().formatOf(display_.connection().screen().root_visual),
      XCB_RENDER_CP_REPEAT, values);
  if (checkRequest(c, made)) return;
  background_ = OwnedXid<xcb_render_free_picture>(c, picture);
  const char bilinear[] = "bilinear";
  xcb_render_set_picture_filter(c, picture, sizeof bilinear - 1, bilinear, 0, nullptr);
}

Composer::Shift Composer::place(SceneWindow& w, const ScenePlacement& p) {
  const bool whole = p.wholePixels();
  // RENDER's transform maps target pixels to the window's own.
  const double now[4] = {whole ? 1 : 1 / p.scaleX, whole ? 0 : p.originX - w.outer.x - p.offsetX / p.scaleX,
                         whole ? 1 : 1 / p.scaleY, whole ? 0 : p.originY - w.outer.y - p.offsetY / p.scaleY};
  if (!std::equal(std::begin(now), std::end(now), std::begin(w.transform))) {
    std::copy(std::begin(now), std::end(now), std::begin(w.transform));
    const xcb_render_transform_t transform{fixed(now[0]), 0, fixed(now[1]), 0, fixed(now[2]), fixed(now[3]), 0, 0,
                                           fixed(1)};
    xcb_render_set_picture_transform(display_.get(), w.picture.get(), transform);
  }
  if (!whole) return {};
  return {static_cast<int>(p.originX) - w.outer.x - static_cast<int>(p.offsetX),
          static_cast<int>(p.originY) - w.outer.y - static_cast<int>(p.offsetY)};
}

void Composer::composite(std::uint8_t op, SceneWindow& w, const ScenePlacement& placement, xcb_render_picture_t target,
                         const PixelRect& part) {
  xcb_connection_t* c = display_.get();
  if (w.shape) {
    // A shaped window is drawn where its shape lies only, through a clip on the target.
    std::vector<xcb_rectangle_t> clip;
    for (const PixelRect& r : *w.shape) {
      const PixelRect piece =
          intersection(placed({w.outer.x + r.x, w.outer.y + r.y, r.width, r.height}, placement), part);
      if (!piece.empty()) clip.push_back(xRectangle(piece));
    }
    if (clip.empty()) return;
    xcb_render_set_picture_clip_rectangles(c, target, 0, 0, static_cast<std::uint32_t>(clip.size()), clip.data());
  }
  const Shift shift = place(w, placement);
  xcb_render_composite(c, op, w.picture.get(), XCB_NONE, target, static_cast<std::int16_t>(part.x + shift.x),
                       static_cast<std::int16_t>(part.y + shift.y), 0, 0, static_cast<std::int16_t>(part.x),
                       static_cast<std::int16_t>(part.y), static_cast<std::uint16_t>(part.width),
                       static_cast<std::uint16_t>(part.height));
  if (w.shape) xcb_xfixes_set_picture_clip_region(c, target, XCB_NONE, 0, 0);
}

void Composer::drawBackground(xcb_render_picture_t target, const ScenePlacement& p, std::uint8_t op,
                              const PixelRect& box) {
  xcb_connection_t* c = display_.get();
  const auto width = static_cast<std::uint16_t>(box.width);
  const auto height = static_cast<std::uint16_t>(box.height);
  const auto x = static_cast<std::int16_t>(box.x);
  const auto y = static_cast<std::int16_t>(box.y);
  if (background_.get() == 0) {
    const xcb_render_color_t black{0, 0, 0, 0xffff};
    const xcb_rectangle_t all{x, y, width, height};
    xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, target, black, 1, &all);
    return;
  }
  // The background is a picture of its own, placed as the windows are.
  const bool whole = p.wholePixels();
  const xcb_render_transform_t transform{fixed(whole ? 1 : 1 / p.scaleX),
                                         0,
                                         fixed(whole ? 0 : p.originX - p.offsetX / p.scaleX),
                                         0,
                                         fixed(whole ? 1 : 1 / p.scaleY),
                                         fixed(whole ? 0 : p.originY - p.offsetY / p.scaleY),
                                         0,
                                         0,
                                         fixed(1)};
  xcb_render_set_picture_transform(c, background_.get(), transform);
  const int dx = whole ? static_cast<int>(p.originX - p.offsetX) : 0;
  const int dy = whole ? static_cast<int>(p.originY - p.offsetY) : 0;
  xcb_render_composite(c, op, background_.get(), XCB_NONE, target, static_cast<std::int16_t>(x + dx),
                       static_cast<std::int16_t>(y + dy), 0, 0, x, y, width, height);
}

namespace {

bool drawnIn(const SceneWindow& w, const std::set<xcb_window_t>& leftOut) {
  return w.shown() && !leftOut.contains(w.id) && !w.stagePanel;
}

}  // namespace

Composer::Bottom Composer::bottomOf(const PixelRect& box, bool mayCut, const std::vector<SceneWindow>& windows,
                                    const std::set<xcb_window_t>& leftOut, const ScenePlacement& placement) {
  for (std::size_t i = windows.size(); i-- > 0;) {
    const SceneWindow& w = windows[i];
    if (!drawnIn(w, leftOut)) continue;
    if (w.alpha || w.shape) {
      // What shows through it, or around its shape, is drawn below it: no cut inside it.
      if (overlaps(placed(w.outer, placement), box)) break;
      continue;
    }
    const PixelRect inside = covered(w.outer, placement);
    if (contains(inside, box)) return {Bottom::Kind::Window, i, {}};
    if (mayCut && overlaps(inside, box)) return {Bottom::Kind::Cut, 0, inside};
    // A window above the cut would be drawn over it anyway: keep looking down.
  }
  return {};
}

void Composer::draw(xcb_render_picture_t target, const ScenePlacement& placement, const std::vector<PixelRect>& boxes,
                    std::vector<SceneWindow>& windows, const std::set<xcb_window_t>& leftOut) {
  // A box that the topmost opaque window under it covers only in part is cut
  // in two: what it covers, drawn from it alone, and the rest. A damaged
  // window then costs one pass inside, not the background's and its own.
  constexpr int MOST_CUTS = 4;
  std::vector<std::pair<PixelRect, int>>& todo = todo_;
  todo.clear();
  for (const PixelRect& box : boxes) todo.emplace_back(box, 0);
  while (!todo.empty()) {
    const auto [box, cuts] = todo.back();
    todo.pop_back();
    if (box.empty()) continue;
    const Bottom bottom = bottomOf(box, cuts < MOST_CUTS, windows, leftOut, placement);
    if (bottom.kind == Bottom::Kind::Cut) {
      todo.emplace_back(intersection(bottom.inside, box), cuts + 1);
      for (const PixelRect& rest : without(box, bottom.inside)) todo.emplace_back(rest, cuts + 1);
      continue;
    }
    const bool fromWindow = bottom.kind == Bottom::Kind::Window;
    if (!fromWindow) drawBackground(target, placement, XCB_RENDER_PICT_OP_SRC, box);
    for (std::size_t i = bottom.window; i < windows.size(); ++i) {
      SceneWindow& w = windows[i];
      if (!drawnIn(w, leftOut)) continue;
      const PixelRect part = intersection(placed(w.outer, placement), box);
      if (part.empty()) continue;
      // The first window is copied; edges of scaled windows blend with what lies below.
      const std::uint8_t op = fromWindow && i == bottom.window ? XCB_RENDER_PICT_OP_SRC : XCB_RENDER_PICT_OP_OVER;
      composite(op, w, placement, target, part);
    }
  }
}

void Composer::drawBelowPanel(xcb_render_picture_t target, const ScenePlacement& placement, const PixelRect& box,
                              std::vector<SceneWindow>& windows) {
  if (box.empty()) return;
  drawBackground(target, placement, XCB_RENDER_PICT_OP_SRC, box);
  for (SceneWindow& w : windows) {
    if (w.id == panel_) break;
    if (!w.shown() || w.picture.get() == 0) continue;
    const PixelRect part = intersection(placed(w.outer, placement), box);
    if (part.empty()) continue;
    composite(XCB_RENDER_PICT_OP_OVER, w, placement, target, part);
  }
}

}  // namespace wrenmoor::x11
