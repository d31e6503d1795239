#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace wrenmoor::x11 {

// Finds the children of the root that hold the excluded windows: an excluded
// id that is no child of the root (an embedded window, a client inside its
// window manager's frame) is left out with the child of the root that holds
// it, found by climbing from it, one parent a round trip, all ids at once,
// however deep it sits.
//
// A window left out takes its own popups with it: the override-redirect
// children of the root (menus, tooltips) made by the X client that made an
// excluded window that was found, and every child of the root whose
// WM_TRANSIENT_FOR names a window left out, or an excluded one.
// The client is told by the window's resource-id base (the id without the
// server's resource-id mask bits): every resource a client makes lies in its
// own range, which is what X-Resource's client XID names, and which no other
// client can choose, as it can its _NET_WM_PID.
//
// A model, fed by the server's answers and touching no server: the scene asks
// QueryTree for each window `look` and `parentsAre` name, and hands the
// parents back. Each window on an id's way up is followed (StructureNotify
// is selected on it) before it is asked about, so that a move
// after the answer is told (`moved`); the climb then goes on from there, and
// from where it stopped when the holder is no child of the root any more.
class LeftOutFinder {
 public:
  // `clientMask`: the server's resource-id mask, the bits a client's ids vary in.
  LeftOutFinder(xcb_window_t root, std::uint32_t clientMask) : root_(root), clientMask_(clientMask) {}

  // The windows to leave out from the next look on, whether they exist yet or not.
  void setExcluded(std::set<xcb_window_t> excluded) { excluded_ = std::move(excluded); }
  const std::set<xcb_window_t>& excluded() const { return excluded_; }

  // A child of the root as the last reading saw it.
  struct Top {
    xcb_window_t id = XCB_NONE;
    bool overrideRedirect = false;
    xcb_window_t transientFor = XCB_NONE;  // its WM_TRANSIENT_FOR, if any
  };
  // A window to ask the parent of; `follow`: not followed yet, to be followed first.
  struct Ask {
    xcb_window_t window = XCB_NONE;
    bool follow = false;
  };
  // Begins a look among `tops`, the root's children as last read: resolves
  // what it can at once and gives the windows whose parents it needs next.
  std::vector<Ask> look(const std::vector<Top>& tops);
  // The parents of the windows the last `look` or `parentsAre` asked about, in
  // that order (nothing for a window that is gone). Gives the next windows to
  // ask about; nothing once the look is over.
  std::vector<Ask> parentsAre(const std::vector<std::optional<xcb_window_t>>& parents);

  // Of the last look: the children of the root to leave out: those that hold
  // an excluded id, and the popups that go with them.
  const std::set<xcb_window_t>& holders() const { return holders_; }
  // Of the last look: what it left out, by the ids the filter named (the
  // excluded ids that named a window) and the popups' own ids, sorted.
  const std::vector<xcb_window_t>& found() const { return found_; }
  // Of the last look: some excluded id was not found.
  bool missing() const { return missing_; }
  // Of the last look: a climb had not reached the root when the look gave up
  // (a tree deeper than any desktop holds, or one moving under the climb), so
  // what it names may show anywhere. Nothing may be drawn until a look ends
  // complete; `stale` says to look again.
  bool unresolved() const { return unresolved_; }

  // A reparent or destroy was reported on `window`, a followed one. True when
  // it lay on an excluded id's way up, which is then climbed again from it.
  bool moved(xcb_window_t window);
  // A followed window is gone: its events end with it.
  void destroyed(xcb_window_t window) { followed_.erase(window); }
  // A followed window moved since the last look.
  bool stale() const { return stale_; }
  // Every window followed so far, for the scene to stop following as it ends.
  const std::set<xcb_window_t>& followed() const { return followed_; }

 private:
  // Where an excluded id that is no child of the root was found: the windows
  // from it up to the child of the root that holds it.
  struct Climb {
    std::vector<xcb_window_t> path;  // from the id up, the holder not included
    xcb_window_t holder = XCB_NONE;  // none while not found
  };
  std::vector<Ask> asks();
  void finish();
  // Adds the popups that go with the windows left out to holders_ and found_.
  void addPopups();

  const xcb_window_t root_;
  const std::uint32_t clientMask_;
  std::set<xcb_window_t> excluded_;
  std::map<xcb_window_t, Climb> climbs_;
  std::set<xcb_window_t> followed_;
  std::vector<Top> tops_;               // of the look under way
  std::set<xcb_window_t> topIds_;       // the same, by id
  std::vector<xcb_window_t> climbing_;  // excluded ids whose climb the look goes on with
  int levels_ = 0;                      // asked in the look under way
  std::set<xcb_window_t> holders_;
  std::vector<xcb_window_t> found_;
  bool missing_ = false;
  bool unresolved_ = false;
  bool stale_ = false;
};

}  // namespace wrenmoor::x11
