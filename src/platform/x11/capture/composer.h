#pragma once

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "platform/x11/capture/scene_window.h"
#include "platform/x11/display/display.h"

namespace wrenmoor::x11 {

// Where the scene is drawn in a target: root pixel (x, y) lands on
// ((x - origin.x) · scaleX + offsetX, (y - origin.y) · scaleY + offsetY).
struct ScenePlacement {
  double originX = 0, originY = 0;  // root pixels
  double scaleX = 1, scaleY = 1;
  double offsetX = 0, offsetY = 0;  // target pixels

  // `area` (root pixels) 1:1 at the target's (0, 0).
  static ScenePlacement unscaledFrom(const PixelRect& area) {
    return {static_cast<double>(area.x), static_cast<double>(area.y), 1, 1, 0, 0};
  }
  // `area` (root pixels) scaled to fill `size` at the target's (0, 0).
  static ScenePlacement fitting(const PixelRect& area, PixelSize size) {
    return {static_cast<double>(area.x),
            static_cast<double>(area.y),
            static_cast<double>(size.width) / area.width,
            static_cast<double>(size.height) / area.height,
            0,
            0};
  }

  bool unscaled() const { return scaleX == 1 && scaleY == 1; }
  // 1:1 at whole pixels: drawn with no transform, so the server takes its fast
  // copying paths, the source being the target shifted.
  bool wholePixels() const {
    return unscaled() && originX == std::floor(originX) && originY == std::floor(originY) &&
           offsetX == std::floor(offsetX) && offsetY == std::floor(offsetY);
  }
};

// Draws the scene's windows with RENDER, straight from their pixmaps, scaled
// and clipped (a shaped one to its shape), over the root's background
// (_XROOTPMAP_ID, tiled; black without one). Display thread only.
class Composer {
 public:
  // `panel` is this process's panel, which is never drawn.
  Composer(Display& display, xcb_window_t panel) : display_(display), panel_(panel) {}

  // Reads the background again, as _XROOTPMAP_ID names it now.
  void readBackground();

  // Draws the background and the windows of `windows` (bottom to top) that
  // are shown, not in `leftOut` and no stage's panel, into `target` placed as
  // `placement` says, within `boxes` only. Each box starts at the topmost
  // opaque unshaped window that covers it whole, which is copied; what lies
  // above blends over it. `target` must have no clip of its own: a shaped
  // window is drawn through one.
  void draw(xcb_render_picture_t target, const ScenePlacement& placement, const std::vector<PixelRect>& boxes,
            std::vector<SceneWindow>& windows, const std::set<xcb_window_t>& leftOut);
  // Draws every shown window of `windows` below this process's panel, left
  // out or not: what the screen shows below the panel.
  void drawBelowPanel(xcb_render_picture_t target, const ScenePlacement& placement, const PixelRect& box,
                      std::vector<SceneWindow>& windows);

 private:
  // What a box of a drawing starts from: the topmost opaque window that
  // covers it whole, nothing below which shows; or the background; or, where
  // such a window covers only part of it, a cut along what it covers.
  struct Bottom {
    enum class Kind { Background, Window, Cut };
    Kind kind = Kind::Background;
    std::size_t window = 0;  // for Window: its index
    PixelRect inside;        // for Cut: what the window covers whole
  };
  static Bottom bottomOf(const PixelRect& box, bool mayCut, const std::vector<SceneWindow>& windows,
                         const std::set<xcb_window_t>& leftOut, const ScenePlacement& placement);
  // Where a window's pixels are read from, relative to where they are drawn.
  struct Shift {
    int x = 0, y = 0;
  };
  // Gives `window`'s picture the transform `placement` needs.
  Shift place(SceneWindow& window, const ScenePlacement& placement);
  void composite(std::uint8_t op, SceneWindow& window, const ScenePlacement& placement, xcb_render_picture_t target,
                 const PixelRect& part);
  void drawBackground(xcb_render_picture_t target, const ScenePlacement& placement, std::uint8_t op,
                      const PixelRect& box);

  Display& display_;
  const xcb_window_t panel_;
  OwnedXid<xcb_render_free_picture> background_;  // _XROOTPMAP_ID, tiled; none: black
  std::vector<std::pair<PixelRect, int>> todo_;   // draw's boxes still to draw, with their cuts; kept for its storage
};

}  // namespace wrenmoor::x11
