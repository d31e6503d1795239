#include "platform/x11/capture/scene.h"

#include <xcb/damage.h>
#include <xcb/shape.h>

#include <algorithm>
#include <utility>

#include "platform/x11/display/structure_notice.h"

namespace wrenmoor::x11 {

Scene::Scene(Display& display, xcb_window_t panel)
    : display_(display),
      panel_(panel),
      list_(display, panel),
      damageObjects_(display),
      finder_(display.connection().root(), xcb_get_setup(display.get())->resource_id_mask),
      composer_(display, panel) {}

Scene::~Scene() {
  const std::uint32_t none = 0;
  for (xcb_window_t w : finder_.followed()) xcb_change_window_attributes(display_.get(), w, XCB_CW_EVENT_MASK, &none);
}

bool Scene::start() {
  events_ = display_.onEvent([this](const xcb_generic_event_t& event) { handle(event); });
  started_ = true;
  compositor_ = CompositorPresence::watch(display_.connection());
  list_.setBlended(!compositor_ || compositor_->present());
  composer_.readBackground();
  refresh();
  return !display_.broken();
}

void Scene::handle(const xcb_generic_event_t& event) {
  if (const auto blended = compositor_ ? compositor_->changedBy(event) : std::nullopt) {
    // ARGB windows show blended now, or copied: every one of them looks otherwise.
    list_.setBlended(*blended);
    const xcb_screen_t& screen = display_.connection().screen();
    damage_.push_back({0, 0, screen.width_in_pixels, screen.height_in_pixels});
    ++changes_;
    return;
  }
  const int type = event.response_type & 0x7f;
  if (type == display_.extensions().damageFirstEvent + XCB_DAMAGE_NOTIFY) return damaged(event);
  if (type == display_.extensions().shapeFirstEvent + XCB_SHAPE_NOTIFY) {
    const auto& notify = reinterpret_cast<const xcb_shape_notify_event_t&>(event);
    if (notify.shape_kind != XCB_SHAPE_SK_BOUNDING) return;
    const auto found = list_.find(notify.affected_window);
    if (found == list_.windows().end()) return;
    // Read again with the windows; what it covered, or will, is drawn again.
    if (drawn(*found)) damage_.push_back(xRectangle(found->outer));
    reshaped_.insert(notify.affected_window);
    stale_ = true;
    ++changes_;
    return;
  }
  // A window followed on an excluded id's way up: only where it lies matters.
  if (const auto on = structureNoticeOn(event); on && *on != display_.connection().root()) {
    if (type == XCB_REPARENT_NOTIFY) followedMoved(reinterpret_cast<const xcb_reparent_notify_event_t&>(event).window);
    if (type == XCB_DESTROY_NOTIFY) {
      const xcb_window_t gone = reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window;
      finder_.destroyed(gone);
      followedMoved(gone);
    }
    return;
  }
  switch (type) {
    case XCB_MAP_NOTIFY:
      renewed_.insert(reinterpret_cast<const xcb_map_notify_event_t&>(event).window);
      stale_ = true;
      ++changes_;
      return;
    case XCB_CONFIGURE_NOTIFY: {
      // Resized, even if back to the size last read before it is read again:
      // the pixmap named before holds the old pixels for good.
      const auto& notify = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
      const auto found = list_.find(notify.window);
      if (found != list_.windows().end() && (found->outer.width != notify.width + 2 * notify.border_width ||
                                             found->outer.height != notify.height + 2 * notify.border_width))
        renewed_.insert(notify.window);
      stale_ = true;
      ++changes_;
      return;
    }
    case XCB_CREATE_NOTIFY:
    case XCB_DESTROY_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_CIRCULATE_NOTIFY:
    case XCB_REPARENT_NOTIFY:
    case XCB_GRAVITY_NOTIFY:
      stale_ = true;
      ++changes_;
      return;
    case XCB_PROPERTY_NOTIFY: {
      const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
      if (notify.window != display_.connection().root() || notify.atom != display_.atoms().rootPixmap) return;
      composer_.readBackground();
      const xcb_screen_t& screen = display_.connection().screen();
      damage_.push_back({0, 0, screen.width_in_pixels, screen.height_in_pixels});
      ++changes_;
      return;
    }
    default:
      return;
  }
}

void Scene::damaged(const xcb_generic_event_t& event) {
  const auto& notify = reinterpret_cast<const xcb_damage_notify_event_t&>(event);
  // An object ended already has nothing to tell.
  const auto index = damageObjects_.windowOf(notify.damage);
  if (!index) return;
  std::vector<SceneWindow>& windows = list_.windows();
  SceneWindow& found = windows[*index];
  // Whoever made the object draws the window whole anyway: that report would
  // only make a second frame of the same pixels. It may come as several
  // rectangles, all but the last marked as having more.
  if (found.creationReport) {
    if ((notify.level & 0x80) == 0) found.creationReport = false;
    return;
  }
  damageObjects_.damaged(windows, *index);
  if (!drawn(found)) return;
  // Relative to the window's inside, so the border is stepped over.
  damage_.push_back(xRectangle({found.outer.x + found.border + notify.area.x,
                                found.outer.y + found.border + notify.area.y, notify.area.width, notify.area.height}));
  ++changes_;
}

const std::vector<xcb_rectangle_t>& Scene::takeDamage() {
  bringUpToDate();
  damageObjects_.subtract(list_.windows());
  taken_.swap(damage_);
  damage_.clear();
  return taken_;
}

void Scene::bringUpToDate() {
  if (stale_) return refresh();
  // An excluded id not found yet may have come to name a window inside a
  // child of the root, which tells only that child's listeners: looked for
  // again whenever anything changed, before anything is drawn.
  if (finder_.stale() || (finder_.missing() && changes_ != lookedAt_)) reviewLeftOut();
}

Scene::Still Scene::holdStill() {
  // Only windows that some client could move into another one need it: the
  // panel is this process's.
  const auto& excluded = finder_.excluded();
  const bool named = std::any_of(excluded.begin(), excluded.end(), [this](xcb_window_t id) { return id != panel_; });
  if (!named) {
    bringUpToDate();
    return Still(nullptr, !finder_.unresolved());
  }
  xcb_connection_t* c = display_.get();
  xcb_grab_server(c);
  // Every event the server sent before it took the grab, handled: what it
  // knew then is known here, and nothing changes until the grab ends.
  display_.takeQueuedEvents();
  bringUpToDate();
  return Still(c, !finder_.unresolved());
}

Scene::Still::~Still() {
  if (connection_ != nullptr) xcb_ungrab_server(connection_);
}

void Scene::drawBelowPanel(xcb_render_picture_t target, const ScenePlacement& placement, const PixelRect& box) {
  if (box.empty()) return;
  bringUpToDate();
  composer_.drawBelowPanel(target, placement, box, list_.windows());
}

void Scene::refresh() {
  stale_ = false;
  // Every event sent until now is taken first: a window unmapped and mapped
  // again meanwhile holds stale pixels in its old pixmap, and only its
  // MapNotify tells.
  display_.takeQueuedEvents();
  const std::set<xcb_window_t> renewed = std::exchange(renewed_, {});
  const std::set<xcb_window_t> reshaped = std::exchange(reshaped_, {});
  stale_ = false;
  const auto reading = list_.read(renewed, reshaped, damage_);
  if (!reading) return;
  const std::set<xcb_window_t> leftOutBefore = std::exchange(leftOut_, leftOutNow());
  list_.apply(*reading, leftOut_);
  for (SceneWindow& w : list_.windows()) {
    // A frame that came to hold an excluded client, or stopped to: drawn again.
    if (w.picture.get() != 0 && leftOut_.contains(w.id) != leftOutBefore.contains(w.id))
      damage_.push_back(xRectangle(w.outer));
    // Only the windows drawn get damage: a window left out never wakes the mirror.
    if (drawn(w) && w.damage.get() == 0) damageObjects_.create(w);
    if (!drawn(w)) {
      w.damage = {};
      w.damaged = false;
    }
  }
  // A restack changes what covers what, anywhere: the whole screen is drawn again.
  if (reading->restacked) {
    const xcb_screen_t& screen = display_.connection().screen();
    damage_.push_back({0, 0, screen.width_in_pixels, screen.height_in_pixels});
  }
  damageObjects_.index(list_.windows());
}

void Scene::setExcluded(std::set<xcb_window_t> excluded) {
  finder_.setExcluded(std::move(excluded));
  if (started_) reviewLeftOut();
}

void Scene::reviewLeftOut() {
  const std::set<xcb_window_t> before = std::exchange(leftOut_, leftOutNow());
  for (SceneWindow& w : list_.windows()) {
    if (leftOut_.contains(w.id) == before.contains(w.id)) continue;
    if (w.picture.get() != 0) damage_.push_back(xRectangle(w.outer));
    if (drawn(w) && w.damage.get() == 0) damageObjects_.create(w);
    if (!drawn(w)) w.damage = {};
  }
  damageObjects_.index(list_.windows());
}

std::set<xcb_window_t> Scene::leftOutNow() {
  lookedAt_ = changes_;
  std::vector<LeftOutFinder::Top> tops;
  tops.reserve(list_.windows().size());
  for (const SceneWindow& w : list_.windows()) tops.push_back({w.id, w.overrideRedirect, w.transientFor});
  xcb_connection_t* c = display_.get();
  const std::uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  std::vector<xcb_query_tree_cookie_t> cookies;
  std::vector<std::optional<xcb_window_t>> parents;
  for (auto asks = finder_.look(tops); !asks.empty(); asks = finder_.parentsAre(parents)) {
    cookies.clear();
    for (const LeftOutFinder::Ask& ask : asks) {
      // Followed before it is asked about: a move after the answer is told.
      if (ask.follow) xcb_change_window_attributes(c, ask.window, XCB_CW_EVENT_MASK, &structure);
      cookies.push_back(xcb_query_tree(c, ask.window));
    }
    parents.clear();
    for (const xcb_query_tree_cookie_t& cookie : cookies) {
      const auto tree = awaitReply(c, cookie, xcb_query_tree_reply);
      parents.push_back(tree ? std::optional<xcb_window_t>(tree->parent) : std::nullopt);
    }
  }
  return finder_.holders();
}

void Scene::followedMoved(xcb_window_t window) {
  if (finder_.moved(window)) ++changes_;
}

}  // namespace wrenmoor::x11
