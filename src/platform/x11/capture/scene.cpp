#include "platform/x11/capture/scene.h"

#include <xcb/composite.h>
#include <xcb/shape.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "platform/x11/display/structure_notice.h"

namespace wrenmoor::x11 {
namespace {

xcb_rectangle_t rectangle(const PixelRect& r) {
  return {static_cast<std::int16_t>(std::clamp(r.x, -32768, 32767)),
          static_cast<std::int16_t>(std::clamp(r.y, -32768, 32767)),
          static_cast<std::uint16_t>(std::clamp(r.width, 0, 65535)),
          static_cast<std::uint16_t>(std::clamp(r.height, 0, 65535))};
}

bool sameRect(const PixelRect& a, const PixelRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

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

// A window's bounding shape relative to its outer edge, as set: the window's
// size cuts it where it is drawn, so a resize leaves it as it is. Nothing when
// it is the whole window, or could not be read.
std::optional<std::vector<PixelRect>> shapeOf(const xcb_shape_get_rectangles_reply_t* reply, int border,
                                              const PixelRect& outer) {
  if (reply == nullptr) return std::nullopt;
  const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(reply);
  const int count = xcb_shape_get_rectangles_rectangles_length(reply);
  std::vector<PixelRect> shape;
  for (int i = 0; i < count; ++i) {
    const PixelRect r{rects[i].x + border, rects[i].y + border, rects[i].width, rects[i].height};
    if (!r.empty()) shape.push_back(r);
  }
  if (shape.size() == 1 && sameRect(shape.front(), {0, 0, outer.width, outer.height})) return std::nullopt;
  return shape;
}

}  // namespace

Scene::Scene(Display& display, xcb_window_t panel) : display_(display), panel_(panel) {}

Scene::~Scene() {
  xcb_connection_t* c = display_.get();
  for (Window& w : windows_)
    if (w.redirected) xcb_composite_unredirect_window(c, w.id, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  const std::uint32_t none = 0;
  for (xcb_window_t w : followed_) xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &none);
  windows_.clear();
  background_ = {};
}

bool Scene::start() {
  events_ = display_.onEvent([this](const xcb_generic_event_t& event) { handle(event); });
  started_ = true;
  readBackground();
  refresh();
  return !display_.broken();
}

void Scene::handle(const xcb_generic_event_t& event) {
  const int type = event.response_type & 0x7f;
  if (type == display_.extensions().damageFirstEvent + XCB_DAMAGE_NOTIFY) {
    const auto& notice = reinterpret_cast<const xcb_damage_notify_event_t&>(event);
    const auto at = std::lower_bound(byWatch_.begin(), byWatch_.end(), notice.damage,
                                     [](const auto& entry, std::uint32_t watch) { return entry.first < watch; });
    // A watch ended already has nothing to tell.
    if (at == byWatch_.end() || at->first != notice.damage) return;
    const auto found = windows_.begin() + static_cast<std::ptrdiff_t>(at->second);
    // Whoever made the watch draws the window whole anyway: that report would
    // only make a second frame of the same pixels. It may come as several
    // rectangles, all but the last marked as having more.
    if (found->creationReport) {
      if ((notice.level & 0x80) == 0) found->creationReport = false;
      return;
    }
    if (!std::exchange(found->damaged, true)) damagedAt_.push_back(at->second);
    if (!drawn(*found)) return;
    // Relative to the window's inside, so the border is stepped over.
    damage_.push_back(
        rectangle({found->outer.x + found->border + notice.area.x, found->outer.y + found->border + notice.area.y,
                   notice.area.width, notice.area.height}));
    ++changes_;
    return;
  }
  if (type == display_.extensions().shapeFirstEvent + XCB_SHAPE_NOTIFY) {
    const auto& notice = reinterpret_cast<const xcb_shape_notify_event_t&>(event);
    if (notice.shape_kind != XCB_SHAPE_SK_BOUNDING) return;
    const auto found = find(notice.affected_window);
    if (found == windows_.end()) return;
    // Read again with the windows; what it covered, or will, is drawn again.
    if (drawn(*found)) damage_.push_back(rectangle(found->outer));
    reshaped_.insert(notice.affected_window);
    stale_ = true;
    ++changes_;
    return;
  }
  // A window followed on an excluded id's way up: only where it lies matters.
  if (const auto on = structureNoticeOn(event); on && *on != display_.connection().root()) {
    if (type == XCB_REPARENT_NOTIFY) followedMoved(reinterpret_cast<const xcb_reparent_notify_event_t&>(event).window);
    if (type == XCB_DESTROY_NOTIFY) {
      const xcb_window_t gone = reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window;
      followed_.erase(gone);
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
      const auto& notice = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
      const auto found = find(notice.window);
      if (found != windows_.end() && (found->outer.width != notice.width + 2 * notice.border_width ||
                                      found->outer.height != notice.height + 2 * notice.border_width))
        renewed_.insert(notice.window);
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
      const auto& notice = reinterpret_cast<const xcb_property_notify_event_t&>(event);
      if (notice.window != display_.connection().root() || notice.atom != display_.atoms().rootPixmap) return;
      readBackground();
      const xcb_screen_t& screen = display_.connection().screen();
      damage_.push_back({0, 0, screen.width_in_pixels, screen.height_in_pixels});
      ++changes_;
      return;
    }
    default:
      return;
  }
}

std::vector<Scene::Window>::iterator Scene::find(xcb_window_t id) {
  return std::find_if(windows_.begin(), windows_.end(), [id](const Window& w) { return w.id == id; });
}

const std::vector<xcb_rectangle_t>& Scene::takeDamage() {
  bringUpToDate();
  xcb_connection_t* c = display_.get();
  // Emptying each watch re-arms it; what is drawn after this request is
  // reported anew.
  for (std::size_t i : damagedAt_) {
    Window& w = windows_[i];
    if (!std::exchange(w.damaged, false) || w.damage.get() == 0) continue;
    xcb_damage_subtract(c, w.damage.get(), XCB_NONE, XCB_NONE);
  }
  damagedAt_.clear();
  taken_.swap(damage_);
  damage_.clear();
  return taken_;
}

void Scene::bringUpToDate() {
  if (stale_) return refresh();
  // An excluded id not found yet may have come to name a window inside a
  // child of the root, which tells only that child's watchers: looked for
  // again whenever anything changed, before anything is drawn.
  if (climbStale_ || (missing_ && changes_ != lookedAt_)) reviewLeftOut();
}

void Scene::refresh() {
  stale_ = false;
  xcb_connection_t* c = display_.get();
  const xcb_window_t root = display_.connection().root();
  // Every notice sent until now is taken first: a window unmapped and mapped
  // again meanwhile holds stale pixels in its old pixmap, and only its
  // MapNotify tells.
  display_.takeQueuedEvents();
  const std::set<xcb_window_t> renewed = std::exchange(renewed_, {});
  const std::set<xcb_window_t> reshaped = std::exchange(reshaped_, {});
  stale_ = false;
  const auto tree = awaitReply(c, xcb_query_tree(c, root), xcb_query_tree_reply);
  if (!tree) return;
  const xcb_window_t* children = xcb_query_tree_children(tree.reply.get());
  const int count = xcb_query_tree_children_length(tree.reply.get());

  std::unordered_map<xcb_window_t, Window> before;
  std::vector<xcb_window_t> viewableBefore;
  for (Window& w : windows_) {
    if (w.viewable) viewableBefore.push_back(w.id);
    before.emplace(w.id, std::move(w));
  }
  windows_.clear();

  struct Asked {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    // For a window seen the first time, or reshaped since: its shape.
    std::optional<xcb_shape_get_rectangles_cookie_t> shape;
    std::optional<xcb_get_property_cookie_t> mark;  // for a window seen the first time
    // For a window seen the first time: whether its pixmap can be named before
    // this client redirects it, which it can when another client (a
    // compositing manager, another stage) has redirected it already.
    std::optional<xcb_void_cookie_t> named;
    xcb_pixmap_t probe = XCB_NONE;  // the name it gets then
  };
  std::vector<Asked> asked;
  asked.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const bool known = before.contains(children[i]);
    // Watched before it is read: a change after the reading is told.
    if (!known) xcb_shape_select_input(c, children[i], 1);
    Asked a{xcb_get_window_attributes(c, children[i]), xcb_get_geometry(c, children[i]), std::nullopt, std::nullopt,
            std::nullopt};
    if (!known) {
      a.probe = xcb_generate_id(c);
      a.named = xcb_composite_name_window_pixmap_checked(c, children[i], a.probe);
    }
    if (!known || reshaped.contains(children[i]))
      a.shape = xcb_shape_get_rectangles(c, children[i], XCB_SHAPE_SK_BOUNDING);
    // A panel is marked as it is made, before it is ever mapped.
    if (!known && children[i] != panel_)
      a.mark = xcb_get_property(c, 0, children[i], display_.atoms().stagePanel, XCB_ATOM_ANY, 0, 0);
    asked.push_back(a);
  }

  std::vector<xcb_window_t> viewableNow;
  std::vector<std::size_t> toName;       // index in windows_
  std::vector<std::size_t> redirecting;  // index in windows_
  // The windows whose new pixmap the server fills with what the screen shows:
  // made by this client's redirect, or as the window was mapped or resized.
  std::set<xcb_window_t> copiedScreen;
  for (int i = 0; i < count; ++i) {
    // A window gone since the tree was read answers with an error: it is skipped.
    const auto attributes = awaitReply(c, asked[i].attributes, xcb_get_window_attributes_reply);
    const auto geometry = awaitReply(c, asked[i].geometry, xcb_get_geometry_reply);
    std::optional<Answer<xcb_shape_get_rectangles_reply_t>> shape;
    if (asked[i].shape) shape = awaitReply(c, *asked[i].shape, xcb_shape_get_rectangles_reply);
    std::optional<bool> marked;
    if (asked[i].mark) {
      const auto mark = awaitReply(c, *asked[i].mark, xcb_get_property_reply);
      marked = mark && mark->type != XCB_ATOM_NONE;
    }
    bool redirectedElsewhere = false;
    if (asked[i].named && !checkRequest(c, *asked[i].named)) {
      redirectedElsewhere = true;
      xcb_free_pixmap(c, asked[i].probe);
    }
    if (!attributes || !geometry) continue;
    Window now;
    const auto known = before.find(children[i]);
    const bool wasKnown = known != before.end();
    if (wasKnown) {
      now = std::move(known->second);
      before.erase(known);
    }
    now.id = children[i];
    if (marked) now.stagePanel = *marked;
    // Redirected the first time it is seen: never this process's panel, nor
    // another stage's, whose paints must go straight to the screen.
    if (!now.redirected && now.id != panel_ && !now.stagePanel) {
      now.redirected = true;
      redirecting.push_back(windows_.size());
      if (!redirectedElsewhere) copiedScreen.insert(now.id);
    }
    const PixelRect oldOuter = now.outer;
    const bool wasShown = now.picture.get() != 0;
    // Mapped again or resized since it was named: the server gave it a new pixmap.
    const bool renewedNow = renewed.contains(now.id);
    now.border = geometry->border_width;
    now.outer = {geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                 geometry->height + 2 * geometry->border_width};
    now.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    if (shape) now.shape = shapeOf(shape->reply.get(), now.border, now.outer);
    now.visual = attributes->visual;
    const xcb_render_pictformat_t format = display_.extensions().formatOf(attributes->visual);
    now.drawable = attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT && format != 0 && now.redirected;
    now.alpha = now.drawable && display_.extensions().hasAlpha(format);
    const bool resized = oldOuter.width != now.outer.width || oldOuter.height != now.outer.height;
    if (!now.viewable || renewedNow || resized) now.unnamable = false;
    if (!shown(now)) {
      now.picture = {};
      now.pixmap = {};
      now.damage = {};
      now.damaged = false;
    } else if (!wasShown || renewedNow || resized) {
      // A pixmap named before a resize or an unmap holds the old pixels for good.
      toName.push_back(windows_.size());
      if (renewedNow || (wasKnown && resized)) copiedScreen.insert(now.id);
    }
    if (wasShown && (!shown(now) || !sameRect(oldOuter, now.outer))) damage_.push_back(rectangle(oldOuter));
    if (shown(now) && (!wasShown || renewedNow || !sameRect(oldOuter, now.outer)))
      damage_.push_back(rectangle(now.outer));
    if (now.viewable) viewableNow.push_back(now.id);
    windows_.push_back(std::move(now));
  }
  for (const auto& [id, gone] : before) {
    if (gone.viewable && gone.picture.get() != 0) damage_.push_back(rectangle(gone.outer));
    // Taken into a frame (or destroyed, when the server answers with an error
    // that nobody waits for): its parent's pixmap holds it from now on.
    if (gone.redirected) xcb_composite_unredirect_window(c, id, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  }
  const std::set<xcb_window_t> leftOutBefore = std::exchange(leftOut_, leftOutNow());
  // Redirected once what covers what is known, and each new pixmap cleared
  // where it shows a window left out, with no round trip between: an
  // application that answers the server's Expose at once draws after the
  // clearing.
  for (std::size_t index : redirecting)
    xcb_composite_redirect_window(c, windows_[index].id, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  if (!copiedScreen.empty())
    for (std::size_t i = 0; i < windows_.size(); ++i)
      if (copiedScreen.contains(windows_[i].id) && drawn(windows_[i])) clearUnderLeftOut(i);
  for (std::size_t index : toName) name(windows_[index]);
  for (Window& w : windows_) {
    // A frame that came to hold an excluded client, or stopped to: drawn again.
    if (w.picture.get() != 0 && leftOut_.contains(w.id) != leftOutBefore.contains(w.id))
      damage_.push_back(rectangle(w.outer));
    // Only the windows drawn are watched: a window left out never wakes the mirror.
    if (drawn(w) && w.damage.get() == 0) watch(w);
    if (!drawn(w)) {
      w.damage = {};
      w.damaged = false;
    }
  }
  // A restack changes what covers what, anywhere: the whole screen is drawn again.
  std::erase_if(viewableBefore, [&](xcb_window_t id) { return before.contains(id); });
  std::vector<xcb_window_t> stillThere;
  for (xcb_window_t id : viewableNow)
    if (std::find(viewableBefore.begin(), viewableBefore.end(), id) != viewableBefore.end()) stillThere.push_back(id);
  if (stillThere != viewableBefore) {
    const xcb_screen_t& screen = display_.connection().screen();
    damage_.push_back({0, 0, screen.width_in_pixels, screen.height_in_pixels});
  }
  indexWatches();
}

void Scene::indexWatches() {
  byWatch_.clear();
  damagedAt_.clear();
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    if (windows_[i].damage.get() != 0) byWatch_.emplace_back(windows_[i].damage.get(), i);
    if (windows_[i].damaged) damagedAt_.push_back(i);
  }
  std::sort(byWatch_.begin(), byWatch_.end());
}

void Scene::watch(Window& window) {
  xcb_connection_t* c = display_.get();
  const std::uint32_t id = xcb_generate_id(c);
  xcb_damage_create(c, id, window.id, XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES);
  // The server reports a new watch's whole window as damaged: skipped as it comes.
  xcb_damage_subtract(c, id, XCB_NONE, XCB_NONE);
  window.damage = OwnedXid<xcb_damage_destroy>(c, id);
  window.damaged = false;
  window.creationReport = true;
}

bool Scene::name(Window& window) {
  xcb_connection_t* c = display_.get();
  window.picture = {};
  window.pixmap = {};
  const std::uint32_t pixmap = xcb_generate_id(c);
  if (checkRequest(c, xcb_composite_name_window_pixmap_checked(c, window.id, pixmap))) {
    // Not redirected after all (an overlay window): never drawn, nor watched.
    window.unnamable = true;
    window.damage = {};
    return false;
  }
  window.pixmap = OwnedXid<xcb_free_pixmap>(c, pixmap);
  const std::uint32_t picture = xcb_generate_id(c);
  xcb_render_create_picture(c, picture, pixmap, display_.extensions().formatOf(window.visual), 0, nullptr);
  window.picture = OwnedXid<xcb_render_free_picture>(c, picture);
  const char bilinear[] = "bilinear";
  xcb_render_set_picture_filter(c, picture, sizeof bilinear - 1, bilinear, 0, nullptr);
  std::fill(std::begin(window.transform), std::end(window.transform), 0.0);
  window.transform[0] = window.transform[2] = 1;
  if (window.shape) clearOutsideShape(window);
  return true;
}

void Scene::clearOutsideShape(const Window& window) {
  xcb_connection_t* c = display_.get();
  const xcb_rectangle_t all{0, 0, static_cast<std::uint16_t>(window.outer.width),
                            static_cast<std::uint16_t>(window.outer.height)};
  std::vector<xcb_rectangle_t> inside;
  for (const PixelRect& r : *window.shape) inside.push_back(rectangle(r));
  const OwnedXid<xcb_xfixes_destroy_region> outside(c, xcb_generate_id(c));
  const OwnedXid<xcb_xfixes_destroy_region> own(c, xcb_generate_id(c));
  xcb_xfixes_create_region(c, outside.get(), 1, &all);
  xcb_xfixes_create_region(c, own.get(), static_cast<std::uint32_t>(inside.size()), inside.data());
  xcb_xfixes_subtract_region(c, outside.get(), own.get(), outside.get());
  // Through a clip of its own, which goes at once: as a source the picture is drawn unclipped.
  xcb_xfixes_set_picture_clip_region(c, window.picture.get(), outside.get(), 0, 0);
  xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, window.picture.get(), {0, 0, 0, 0}, 1, &all);
  xcb_xfixes_set_picture_clip_region(c, window.picture.get(), XCB_NONE, 0, 0);
}

void Scene::clearUnderLeftOut(std::size_t index) {
  xcb_connection_t* c = display_.get();
  const Window& window = windows_[index];
  // What the screen showed on each part of the window, from the top down:
  // the first window above it that hides what lies below. A panel of another
  // stage shows what that stage does not leave out, and a window with alpha,
  // a shape or none of its own pixels (an overlay) lets what lies below show.
  std::vector<PixelRect> open{window.outer};
  std::vector<PixelRect> taken;
  for (std::size_t i = windows_.size(); i-- > index + 1 && !open.empty();) {
    const Window& above = windows_[i];
    if (!above.viewable) continue;
    const bool leftOut = above.id != panel_ && (leftOut_.contains(above.id) || above.stagePanel);
    // This process's panel shows windows left out only as the desktop it
    // fades from and to, and dimmed to near black at rest. Under it, the
    // clearing would race with a window's first drawing as it maps, which
    // covers the copy anyway.
    const bool hides =
        above.id == panel_ || above.stagePanel || (above.drawable && !above.unnamable && !above.alpha && !above.shape);
    if (!leftOut && !hides) continue;
    std::vector<PixelRect> rest;
    for (const PixelRect& part : open) {
      const PixelRect under = intersection(part, above.outer);
      if (under.empty()) {
        rest.push_back(part);
        continue;
      }
      if (leftOut) taken.push_back(under);
      if (!hides) {
        rest.push_back(part);
        continue;
      }
      for (const PixelRect& r : without(part, above.outer)) rest.push_back(r);
    }
    open = std::move(rest);
  }
  if (taken.empty()) return;
  // Window coordinates: from inside the border.
  std::vector<xcb_rectangle_t> inWindow;
  const int left = window.outer.x + window.border;
  const int top = window.outer.y + window.border;
  for (const PixelRect& r : taken) inWindow.push_back(rectangle({r.x - left, r.y - top, r.width, r.height}));
  // Drawn on the window, its subwindows included, which draws in whatever
  // pixmap it has, named or not.
  const OwnedXid<xcb_render_free_picture> picture(c, xcb_generate_id(c));
  const std::uint32_t inferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
  xcb_render_create_picture(c, picture.get(), window.id, display_.extensions().formatOf(window.visual),
                            XCB_RENDER_CP_SUBWINDOW_MODE, &inferiors);
  xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_SRC, picture.get(), {0, 0, 0, 0},
                             static_cast<std::uint32_t>(inWindow.size()), inWindow.data());
  // Its application is asked to draw those parts again (Expose); a window with
  // a background gets it there first.
  for (const xcb_rectangle_t& r : inWindow) xcb_clear_area(c, 1, window.id, r.x, r.y, r.width, r.height);
}

void Scene::readBackground() {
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

void Scene::setExcluded(std::set<xcb_window_t> excluded) {
  excluded_ = std::move(excluded);
  if (started_) reviewLeftOut();
}

void Scene::reviewLeftOut() {
  const std::set<xcb_window_t> before = std::exchange(leftOut_, leftOutNow());
  for (Window& w : windows_) {
    if (leftOut_.contains(w.id) == before.contains(w.id)) continue;
    if (w.picture.get() != 0) damage_.push_back(rectangle(w.outer));
    if (drawn(w) && w.damage.get() == 0) watch(w);
    if (!drawn(w)) w.damage = {};
  }
  indexWatches();
}

std::set<xcb_window_t> Scene::leftOutNow() {
  std::set<xcb_window_t> holders;
  found_.clear();
  climbStale_ = false;
  missing_ = false;
  lookedAt_ = changes_;
  std::erase_if(climbs_, [this](const auto& climb) { return !excluded_.contains(climb.first); });
  if (excluded_.empty()) return holders;
  // X sets no bound; a deeper id counts as not found until the next look,
  // which climbs on from there.
  constexpr int MOST_LEVELS = 64;
  std::set<xcb_window_t> tops;
  for (const Window& w : windows_) tops.insert(w.id);
  const xcb_window_t root = display_.connection().root();
  std::vector<xcb_window_t> climbing;
  for (xcb_window_t id : excluded_) {
    // The root holds every window and is in no picture; its notices are the
    // window list's, which following it on its own would take away.
    if (id == root) continue;
    if (tops.contains(id)) {
      climbs_.erase(id);
      holders.insert(id);
      found_.push_back(id);
      continue;
    }
    Climb& climb = climbs_[id];
    if (climb.holder != XCB_NONE && tops.contains(climb.holder)) {
      holders.insert(climb.holder);
      found_.push_back(id);
      continue;
    }
    // What held it is no child of the root any more (a manager framed it):
    // the climb goes on from there.
    if (climb.holder != XCB_NONE) climb.path.push_back(std::exchange(climb.holder, XCB_NONE));
    if (climb.path.empty()) climb.path.push_back(id);
    climbing.push_back(id);
  }
  xcb_connection_t* c = display_.get();
  const std::uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  for (int level = 0; level < MOST_LEVELS && !climbing.empty(); ++level) {
    std::vector<xcb_query_tree_cookie_t> cookies;
    cookies.reserve(climbing.size());
    for (xcb_window_t id : climbing) {
      const xcb_window_t reached = climbs_[id].path.back();
      // Followed before it is asked about: a move after the answer is told.
      if (followed_.insert(reached).second) xcb_change_window_attributes(c, reached, XCB_CW_EVENT_MASK, &structure);
      cookies.push_back(xcb_query_tree(c, reached));
    }
    std::vector<xcb_window_t> next;
    for (std::size_t i = 0; i < climbing.size(); ++i) {
      Climb& climb = climbs_[climbing[i]];
      const auto tree = awaitReply(c, cookies[i], xcb_query_tree_reply);
      if (!tree || tree->parent == XCB_NONE) {
        // Gone, or never there: nothing to leave out until it comes, and
        // then it is to be followed anew.
        followed_.erase(climb.path.back());
        climb.path.clear();
        continue;
      }
      if (tree->parent == root) {
        // A child of the root that came since the windows were read holds it.
        climb.holder = climb.path.back();
        climb.path.pop_back();
      } else if (tops.contains(tree->parent)) {
        climb.holder = tree->parent;
      } else {
        climb.path.push_back(tree->parent);
        next.push_back(climbing[i]);
        continue;
      }
      holders.insert(climb.holder);
      found_.push_back(climbing[i]);
    }
    climbing = std::move(next);
  }
  missing_ =
      std::any_of(climbs_.begin(), climbs_.end(), [](const auto& climb) { return climb.second.holder == XCB_NONE; });
  std::sort(found_.begin(), found_.end());
  return holders;
}

void Scene::followedMoved(xcb_window_t window) {
  bool moved = false;
  for (auto& [id, climb] : climbs_) {
    const auto at = std::find(climb.path.begin(), climb.path.end(), window);
    if (at == climb.path.end()) continue;
    // Below it the way up is as it was; from it on, it is climbed again.
    climb.path.erase(at + 1, climb.path.end());
    climb.holder = XCB_NONE;
    moved = true;
  }
  if (!moved) return;
  climbStale_ = true;
  ++changes_;
}

Scene::Shift Scene::place(Window& w, const ScenePlacement& p) {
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

void Scene::composite(std::uint8_t op, Window& w, const ScenePlacement& placement, xcb_render_picture_t target,
                      const PixelRect& part) {
  xcb_connection_t* c = display_.get();
  if (w.shape) {
    // A shaped window is drawn where its shape lies only, through a clip on the target.
    std::vector<xcb_rectangle_t> clip;
    for (const PixelRect& r : *w.shape) {
      const PixelRect piece =
          intersection(placed({w.outer.x + r.x, w.outer.y + r.y, r.width, r.height}, placement), part);
      if (!piece.empty()) clip.push_back(rectangle(piece));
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

void Scene::drawBackground(xcb_render_picture_t target, const ScenePlacement& p, std::uint8_t op,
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

void Scene::draw(xcb_render_picture_t target, const ScenePlacement& placement, const std::vector<PixelRect>& boxes,
                 const std::set<xcb_window_t>& alsoLeftOut) {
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
    // The topmost opaque window that covers the box whole: nothing below it shows.
    std::size_t first = 0;
    bool fromWindow = false;
    bool cut = false;
    for (std::size_t i = windows_.size(); i-- > 0;) {
      const Window& w = windows_[i];
      if (!drawn(w) || alsoLeftOut.contains(w.id)) continue;
      if (w.alpha || w.shape) {
        // What shows through it, or around its shape, is drawn below it: no cut inside it.
        if (overlaps(placed(w.outer, placement), box)) break;
        continue;
      }
      const PixelRect inside = covered(w.outer, placement);
      if (contains(inside, box)) {
        first = i;
        fromWindow = true;
        break;
      }
      if (cuts < MOST_CUTS && overlaps(inside, box)) {
        todo.emplace_back(intersection(inside, box), cuts + 1);
        for (const PixelRect& rest : without(box, inside)) todo.emplace_back(rest, cuts + 1);
        cut = true;
        break;
      }
      // A window above the cut would be drawn over it anyway: keep looking down.
    }
    if (cut) continue;
    if (!fromWindow) drawBackground(target, placement, XCB_RENDER_PICT_OP_SRC, box);
    for (std::size_t i = first; i < windows_.size(); ++i) {
      Window& w = windows_[i];
      if (!drawn(w) || alsoLeftOut.contains(w.id)) continue;
      const PixelRect part = intersection(placed(w.outer, placement), box);
      if (part.empty()) continue;
      // The first window is copied; edges of scaled windows blend with what lies below.
      const std::uint8_t op = fromWindow && i == first ? XCB_RENDER_PICT_OP_SRC : XCB_RENDER_PICT_OP_OVER;
      composite(op, w, placement, target, part);
    }
  }
}

void Scene::drawBelowPanel(xcb_render_picture_t target, const ScenePlacement& placement, const PixelRect& box) {
  if (box.empty()) return;
  bringUpToDate();
  drawBackground(target, placement, XCB_RENDER_PICT_OP_SRC, box);
  for (Window& w : windows_) {
    if (w.id == panel_) break;
    if (!shown(w) || w.picture.get() == 0) continue;
    const PixelRect part = intersection(placed(w.outer, placement), box);
    if (part.empty()) continue;
    composite(XCB_RENDER_PICT_OP_OVER, w, placement, target, part);
  }
}

}  // namespace wrenmoor::x11
