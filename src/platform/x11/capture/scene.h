#pragma once

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "base/subscription.h"
#include "platform/x11/capture/composer.h"
#include "platform/x11/capture/damage_watches.h"
#include "platform/x11/capture/left_out_finder.h"
#include "platform/x11/capture/window_list.h"
#include "platform/x11/display/display.h"
#include "platform/x11/windows/compositor_presence.h"

namespace wrenmoor::x11 {

// The root's children as the mirror draws them, straight from each window's
// own pixmap (see WindowList), each shown one that is not left out reporting
// its damage (see DamageWatches), drawn into whatever target the caller names
// (see Composer). Damage arrives as delta rectangles and needs no round trip;
// a change of the windows themselves (map, unmap, move, resize, restack,
// reshape) has them read again, in a few batched round trips, before the next
// drawing. Display thread only.
class Scene {
 public:
  // Does nothing on the server until `start`. `panel` is this process's panel,
  // which is never redirected, given damage or drawn.
  Scene(Display& display, xcb_window_t panel);
  // Unredirects what it redirected and frees every damage object, pixmap and picture.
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
  const std::vector<xcb_window_t>& excludedFound() const { return finder_.found(); }

  // True when something changed since the last `takeDamage`.
  bool changed() const { return stale_ || finder_.stale() || !damage_.empty(); }
  // Counts every event that changed the scene: it grows when one came.
  std::uint64_t changes() const { return changes_; }
  // What changed since the last call, in root pixels: the windows read again
  // first when an event said they changed. Subtracts the windows' damage.
  // Valid until the next call.
  const std::vector<xcb_rectangle_t>& takeDamage();
  // Reads the windows again if an event said they changed, without taking the
  // damage: what moved stays in the next `takeDamage`.
  void bringUpToDate();

  // While it lives, the windows cannot move under a drawing: see holdStill.
  class Still {
   public:
    Still(xcb_connection_t* grabbed, bool safe) : connection_(grabbed), safe_(safe) {}
    // Lets the server serve other clients again, after every request sent
    // while it was held.
    ~Still();
    Still(Still&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)), safe_(other.safe_) {}
    Still& operator=(Still&&) = delete;
    Still(const Still&) = delete;
    Still& operator=(const Still&) = delete;
    // False when where an excluded window lies is not known: nothing may be
    // drawn from the windows, nor read back.
    bool safe() const { return safe_; }

   private:
    xcb_connection_t* connection_;  // grabbed, or null
    bool safe_;
  };
  // Brings the scene up to date for a drawing that must not show a window
  // left out. A client may take an excluded window into another window at
  // any moment, which the server then draws with it while this client has
  // not yet read that it moved: so, while windows other than the panel are
  // excluded, the server is grabbed (it serves no other client) and every
  // event it sent before is handled first, and the windows stay as read
  // until the drawing is sent and the result goes. Costs one round trip.
  [[nodiscard]] Still holdStill();

  // Draws the background and the shown windows that are not left out, bottom
  // to top, into `target` placed as `placement` says, within `boxes` only
  // (see Composer::draw).
  void draw(xcb_render_picture_t target, const ScenePlacement& placement, const std::vector<PixelRect>& boxes) {
    composer_.draw(target, placement, boxes, list_.windows(), leftOut_);
  }
  // Draws every window that shows on the screen (left out or not) but this
  // process's panel, brought up to date: what the screen shows below the panel.
  void drawBelowPanel(xcb_render_picture_t target, const ScenePlacement& placement, const PixelRect& box);

 private:
  void handle(const xcb_generic_event_t& event);
  void damaged(const xcb_generic_event_t& event);
  void refresh();
  // Finds what holds the excluded ids now, asking the server as the finder
  // needs: the children of the root to leave out.
  std::set<xcb_window_t> leftOutNow();
  // Takes `leftOutNow` as what is left out, giving damage to and drawing
  // again the windows that came in or went out.
  void reviewLeftOut();
  // A window on an excluded id's way up was reparented or destroyed.
  void followedMoved(xcb_window_t window);
  bool drawn(const SceneWindow& w) const { return w.shown() && !leftOut_.contains(w.id) && !w.stagePanel; }

  Display& display_;
  const xcb_window_t panel_;
  Subscription events_;
  WindowList list_;
  DamageWatches damageObjects_;
  LeftOutFinder finder_;
  Composer composer_;
  // Whether a compositing manager runs, which decides how ARGB windows show.
  std::optional<CompositorPresence> compositor_;
  bool started_ = false;
  bool stale_ = true;
  std::uint64_t changes_ = 0;
  std::set<xcb_window_t> leftOut_;  // children of the root: the excluded ones and the frames of excluded clients
  // `changes_` when excluded ids were last looked for: one not found yet may
  // come inside any window, which tells only that window's listeners.
  std::uint64_t lookedAt_ = 0;
  // Mapped or resized since the windows were last read: the server gave them new pixmaps.
  std::set<xcb_window_t> renewed_;
  std::set<xcb_window_t> reshaped_;      // their bounding shape changed since the windows were last read
  std::vector<xcb_rectangle_t> damage_;  // root pixels
  std::vector<xcb_rectangle_t> taken_;   // what takeDamage gave last; the two trade storage
};

}  // namespace wrenmoor::x11
