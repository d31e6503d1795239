#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <optional>
#include <set>
#include <vector>

#include "platform/x11/capture/scene_window.h"
#include "platform/x11/display/display.h"

namespace wrenmoor::x11 {

// The root's children as the scene draws them, bottom to top, each with its
// own pixmap: every child but the stages' panels is redirected (automatically,
// so the screen looks as before) the first time it is read, and a shown one
// has its pixmap named again whenever the server gave it a new one.
//
// A reading goes in two steps so that what is left out can be found between
// them: `read` asks for the tree and every window's state in one batch and
// takes the answers; `apply` then redirects, clears and names. Display thread only.
class WindowList {
 public:
  // `panel` is this process's panel, which is never redirected.
  WindowList(Display& display, xcb_window_t panel) : display_(display), panel_(panel) {}
  // Unredirects what it redirected; frees every pixmap and picture.
  ~WindowList();
  WindowList(const WindowList&) = delete;
  WindowList& operator=(const WindowList&) = delete;

  // Whether a compositing manager blends ARGB windows with what lies below.
  // Without one the server copies them to the screen, alpha and all, so
  // they show opaque, and are drawn so. Renames no pixmap.
  void setBlended(bool blended);

  std::vector<SceneWindow>& windows() { return windows_; }
  const std::vector<SceneWindow>& windows() const { return windows_; }
  // The window `id` among the root's children as last read, or the end.
  std::vector<SceneWindow>::iterator find(xcb_window_t id);

  // What a reading found, for `apply`.
  struct Reading {
    std::vector<std::size_t> redirecting;  // indices: seen the first time, to be redirected
    std::vector<std::size_t> toName;       // indices: shown with a pixmap to be named
    // The windows whose new pixmap the server fills with what the screen shows:
    // made by this client's redirect, or as the window was mapped or resized.
    std::set<xcb_window_t> copiedScreen;
    bool restacked = false;  // the windows that stayed shown lie in another order
  };
  // Reads the root's children anew. `renewed`: mapped or resized since the
  // last reading, so the server gave them new pixmaps; `reshaped`: their
  // bounding shape changed. What the windows showed or show now where they
  // changed goes to `damage` (root pixels). Nothing when the tree cannot be read.
  std::optional<Reading> read(const std::set<xcb_window_t>& renewed, const std::set<xcb_window_t>& reshaped,
                              std::vector<xcb_rectangle_t>& damage);
  // Redirects the windows `reading` found new, clears what their new pixmaps
  // hold of windows in `leftOut`, and names the pixmaps to be named.
  void apply(const Reading& reading, const std::set<xcb_window_t>& leftOut);

 private:
  struct Answered;  // what the server answered about one child of the root
  // Takes `answered` into `now`, the `windows_.size()`-th of the new list
  // (known before when `wasKnown`; `renewed` as read names it).
  void update(SceneWindow& now, const Answered& answered, bool wasKnown, bool renewed, Reading& reading,
              std::vector<xcb_rectangle_t>& damage);
  // Names the pixmap of `window` now; false when the server refuses.
  bool namePixmap(SceneWindow& window);
  // Gives `window` a picture of its pixmap in the format it is drawn with.
  void makePicture(SceneWindow& window);
  // Clears what lies outside `window`'s shape in its pixmap: the server fills
  // a new pixmap with what the screen showed there, other windows included,
  // and a shaped window never paints over it.
  void clearOutsideShape(const SceneWindow& window);
  // Clears the parts of the new pixmap of `windows_[index]` that show a window
  // in `leftOut`: the server fills a new pixmap with what the screen shows,
  // and an application with no background drawn by the server may never draw
  // those parts again. Asks it to (Expose).
  void clearUnderLeftOut(std::size_t index, const std::set<xcb_window_t>& leftOut);

  Display& display_;
  const xcb_window_t panel_;
  bool blended_ = true;
  std::vector<SceneWindow> windows_;  // bottom to top
};

}  // namespace wrenmoor::x11
