#pragma once

#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <set>
#include <vector>

#include "platform/x11/capture/capture_connection.h"
#include "platform/x11/connection.h"
#include "platform/x11/screens.h"

namespace wrenmoor::x11 {

// The root's children as the capture draws them: redirected, each viewable one
// with its damage watch and its named pixmap as a RENDER picture, kept in
// stacking order. Changes of content are gathered in a server-side region;
// changes of the windows themselves (map, unmap, move, resize, restack) in
// rectangles on this side. Capture thread only.
class Scene {
 public:
  // Does nothing on the server until `start`.
  explicit Scene(CaptureConnection& connection);
  // Unredirects and frees every watch, pixmap and picture.
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Redirects the root's children and listens to the root's structure and
  // property changes, then reads the windows. False when the server refuses.
  bool start();
  // Windows never drawn, and whose changes are of no interest, whether they
  // exist yet or not. A managed client (see managedClients) is left out with
  // the frame that holds it. Panels that carry the stage's mark (this
  // program's, of any process) are always left out.
  void setExcluded(std::set<xcb_window_t> excluded);
  // The excluded ids that named a window when the windows were last read, sorted.
  const std::vector<xcb_window_t>& excludedFound() const { return found_; }

  // Takes damage and structure notices: damage goes into the server-side
  // region, a structure notice has the windows read again before the next
  // frame. True for a notice of the background's change (_XROOTPMAP_ID).
  bool handle(const xcb_generic_event_t& event);
  // Reads the windows again after a structure notice; what moved, appeared or
  // went is added to `damaged`.
  void refresh(std::vector<xcb_rectangle_t>& damaged);
  // True when something changed since the last `takeDamage`.
  bool changed() const { return stale_ || contentDamaged_; }
  // True when the windows must be read again (`refresh`).
  bool stale() const { return stale_; }
  // The server-side damage since the last call, in root pixels, then emptied.
  // One round trip; none when nothing was damaged.
  std::vector<xcb_rectangle_t> takeContentDamage();
  // Draws the viewable windows, bottom to top, but the excluded ones, into
  // `target` with the root's (x, y) at (-x, -y). Only windows touching `bounds`
  // (root pixels) are sent.
  void draw(xcb_render_picture_t target, int x, int y, const PixelRect& bounds) const {
    draw(target, x, y, bounds, leftOut_);
  }
  // The same, leaving out `leftOut` (children of the root) instead.
  void draw(xcb_render_picture_t target, int x, int y, const PixelRect& bounds,
            const std::set<xcb_window_t>& leftOut) const;

 private:
  struct Window {
    xcb_window_t id = 0;
    PixelRect outer;  // the border's outer edge, root pixels
    int border = 0;
    bool viewable = false;
    bool drawable = false;  // InputOutput with a picture format
    // Its pixmap cannot be named while it stays as it is: a window the server
    // never redirects, such as a compositing manager's overlay window.
    bool unnamable = false;
    xcb_visualid_t visual = 0;
    bool alpha = false;
    bool stagePanel = false;  // it carries the stage panel's mark
    OwnedXid<xcb_damage_destroy> damage;
    OwnedXid<xcb_free_pixmap> pixmap;
    OwnedXid<xcb_render_free_picture> picture;
  };
  // A pixmap asked for, owned once the server has named it.
  struct Naming {
    std::uint32_t pixmap;
    xcb_void_cookie_t cookie;
  };
  void watch(Window& window);
  Naming name(Window& window);
  // The root's children to leave out now: the panels, and those that hold an
  // excluded window, found by walking up from each excluded window that is no
  // child of the root, all of them at once. Notes which excluded ids it found.
  std::set<xcb_window_t> leftOutNow();

  CaptureConnection& connection_;
  bool redirected_ = false;
  bool stale_ = true;
  bool contentDamaged_ = false;
  std::vector<Window> windows_;  // bottom to top
  std::set<xcb_window_t> excluded_;
  std::set<xcb_window_t> leftOut_;   // children of the root: the excluded ones and the frames of excluded clients
  std::vector<xcb_window_t> found_;  // excluded ids that named a window at the last reading
  std::set<xcb_window_t> remapped_;  // mapped since the windows were last read
  OwnedXid<xcb_xfixes_destroy_region> contentDamage_;  // root pixels
  OwnedXid<xcb_xfixes_destroy_region> parts_;          // scratch for one window's damage
};

}  // namespace wrenmoor::x11
