#pragma once

#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/subscription.h"
#include "platform/x11/display/display.h"
#include "platform/x11/windows/screens.h"

namespace wrenmoor::x11 {

// Where the scene is drawn in a target: root pixel (x, y) lands on
// ((x - origin.x) · scaleX + offsetX, (y - origin.y) · scaleY + offsetY).
struct ScenePlacement {
  double originX = 0, originY = 0;  // root pixels
  double scaleX = 1, scaleY = 1;
  double offsetX = 0, offsetY = 0;  // target pixels
  bool unscaled() const { return scaleX == 1 && scaleY == 1; }
  // 1:1 at whole pixels: drawn with no transform, so the server takes its fast
  // copying paths, the source being the target shifted.
  bool wholePixels() const {
    return unscaled() && originX == std::floor(originX) && originY == std::floor(originY) &&
           offsetX == std::floor(offsetX) && offsetY == std::floor(offsetY);
  }
};

// The root's children as the mirror draws them, straight from each window's
// own pixmap: every child but the stages' panels is redirected (automatically,
// so the screen looks as before) while it is one, each shown one that is not
// left out watched by DAMAGE, and drawn with RENDER, scaled and clipped (a
// shaped one to its shape), into whatever target the caller names. Damage
// arrives as delta rectangles and needs no round trip; a change of the windows
// themselves (map, unmap, move, resize, restack, reshape) has them read again,
// in a few batched round trips, before the next drawing. Display thread only.
class Scene {
 public:
  // Does nothing on the server until `start`. `panel` is this process's panel,
  // which is never redirected, watched or drawn.
  Scene(Display& display, xcb_window_t panel);
  // Unredirects what it redirected and frees every watch, pixmap and picture.
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // Redirects the root's children and reads them. False when the server refuses.
  bool start();
  // Windows never drawn and whose changes are of no interest, whether they
  // exist yet or not; a managed client is left out with the frame that holds
  // it. Panels that carry the stage's mark are always left out.
  void setExcluded(std::set<xcb_window_t> excluded);
  // The excluded ids that named a window when the windows were last read, sorted.
  const std::vector<xcb_window_t>& excludedFound() const { return found_; }

  // True when something changed since the last `takeDamage`.
  bool changed() const { return stale_ || climbStale_ || !damage_.empty(); }
  // Counts every notice that changed the scene: it grows when one came.
  std::uint64_t changes() const { return changes_; }
  // What changed since the last call, in root pixels: the windows read again
  // first when a notice said they changed. Re-arms the damage watches. Valid
  // until the next call.
  const std::vector<xcb_rectangle_t>& takeDamage();
  // Reads the windows again if a notice said they changed, without taking the
  // damage: what moved stays in the next `takeDamage`.
  void bringUpToDate();

  // Draws the background and the shown windows that are not left out (nor in
  // `alsoLeftOut`), bottom to top, into `target` placed as `placement` says,
  // within `boxes` only. Each box starts at the topmost opaque unshaped window
  // that covers it whole, which is copied; what lies above blends over it.
  // `target` must have no clip of its own: a shaped window is drawn through one.
  void draw(xcb_render_picture_t target, const ScenePlacement& placement, const std::vector<PixelRect>& boxes,
            const std::set<xcb_window_t>& alsoLeftOut = {});
  // Draws every window that shows on the screen (left out or not) but this
  // process's panel: what the screen shows below the panel.
  void drawBelowPanel(xcb_render_picture_t target, const ScenePlacement& placement, const PixelRect& box);

 private:
  struct Window {
    xcb_window_t id = 0;
    PixelRect outer;  // the border's outer edge, root pixels
    int border = 0;
    bool viewable = false;
    bool drawable = false;  // InputOutput with a picture format
    bool stagePanel = false;
    bool redirected = false;  // by us
    // Its pixmap cannot be named while it stays as it is: a window the server
    // never redirects, such as a compositing manager's overlay window.
    bool unnamable = false;
    bool damaged = false;  // notices came since the watch was last re-armed
    // The watch's first notices, still to come, report the whole window, as
    // the server does for a watch made on a viewable window.
    bool creationReport = false;
    xcb_visualid_t visual = 0;
    bool alpha = false;
    // Its bounding shape, relative to the border's outer edge, when it is
    // shaped: only those pixels are its own, and only those are drawn.
    std::optional<std::vector<PixelRect>> shape;
    OwnedXid<xcb_damage_destroy> damage;
    OwnedXid<xcb_free_pixmap> pixmap;
    OwnedXid<xcb_render_free_picture> picture;
    // The transform its picture has now, so that it is sent only when it changes.
    double transform[4] = {1, 0, 1, 0};
  };
  void handle(const xcb_generic_event_t& event);
  // The window `id` among the root's children as last read, or the end.
  std::vector<Window>::iterator find(xcb_window_t id);
  void refresh();
  void readBackground();
  void watch(Window& window);
  // Finds each watch's window by the watch, and the windows with notices
  // since their watch was last emptied: after windows_ or a watch changed.
  void indexWatches();
  // Names the pixmap of `window` now; false when the server refuses.
  bool name(Window& window);
  // Clears what lies outside `window`'s shape in its pixmap: the server fills
  // a new pixmap with what the screen showed there, other windows included,
  // and a shaped window never paints over it.
  void clearOutsideShape(const Window& window);
  // Clears the parts of the new pixmap of `windows_[index]` that show a window
  // left out: the server fills a new pixmap with what the screen shows, and
  // an application with no background drawn by the server may never draw
  // those parts again. Asks it to.
  void clearUnderLeftOut(std::size_t index);
  // Where a window's pixels are read from, relative to where they are drawn.
  struct Shift {
    int x = 0, y = 0;
  };
  // Gives `window`'s picture the transform `placement` needs.
  Shift place(Window& window, const ScenePlacement& placement);
  void composite(std::uint8_t op, Window& window, const ScenePlacement& placement, xcb_render_picture_t target,
                 const PixelRect& part);
  void drawBackground(xcb_render_picture_t target, const ScenePlacement& placement, std::uint8_t op,
                      const PixelRect& box);
  // The root's children that hold an excluded window now: found by climbing
  // from each excluded id that is no child of the root, all of them at once,
  // from where its last climb stopped. Notes which excluded ids it found.
  std::set<xcb_window_t> leftOutNow();
  // Takes `leftOutNow` as what is left out, watching and drawing again the
  // windows that came in or went out.
  void reviewLeftOut();
  // Told of a reparent or destroy of a window on an excluded id's way up.
  void followedMoved(xcb_window_t window);
  bool shown(const Window& w) const { return w.viewable && w.drawable && !w.unnamable; }
  bool drawn(const Window& w) const { return shown(w) && !leftOut_.contains(w.id) && !w.stagePanel; }

  Display& display_;
  const xcb_window_t panel_;
  Subscription events_;
  bool started_ = false;
  bool stale_ = true;
  std::uint64_t changes_ = 0;
  std::vector<Window> windows_;  // bottom to top
  // A damage notice names its watch: (watch, index in windows_), by watch.
  // With many windows each notice would otherwise search them all.
  std::vector<std::pair<std::uint32_t, std::size_t>> byWatch_;
  std::vector<std::size_t> damagedAt_;  // indices in windows_ of those `damaged`
  std::set<xcb_window_t> excluded_;
  std::set<xcb_window_t> leftOut_;   // children of the root: the excluded ones and the frames of excluded clients
  std::vector<xcb_window_t> found_;  // excluded ids that named a window at the last reading
  // Where an excluded id that is no child of the root was found: the windows
  // from it up to the child of the root that holds it, each followed on its
  // own, so that a move of any of them (an embedded window taken into another
  // application) has the climb go on from there.
  struct Climb {
    std::vector<xcb_window_t> path;  // from the id up, the holder not included
    xcb_window_t holder = XCB_NONE;  // none while not found
  };
  std::map<xcb_window_t, Climb> climbs_;
  std::set<xcb_window_t> followed_;  // windows whose own structure notices come to this client
  bool climbStale_ = false;          // a followed window moved since the last climb
  bool missing_ = false;             // an excluded id was not found at the last climb
  // `changes_` when excluded ids were last looked for: one not found yet may
  // come inside any window, which tells only that window's watchers.
  std::uint64_t lookedAt_ = 0;
  // Mapped or resized since the windows were last read: the server gave them new pixmaps.
  std::set<xcb_window_t> renewed_;
  std::set<xcb_window_t> reshaped_;               // their bounding shape changed since the windows were last read
  std::vector<xcb_rectangle_t> damage_;           // root pixels
  std::vector<xcb_rectangle_t> taken_;            // what takeDamage gave last; the two trade storage
  std::vector<std::pair<PixelRect, int>> todo_;   // draw's boxes still to draw, with their cuts; kept for its storage
  OwnedXid<xcb_render_free_picture> background_;  // _XROOTPMAP_ID, tiled; none: black
};

}  // namespace wrenmoor::x11
