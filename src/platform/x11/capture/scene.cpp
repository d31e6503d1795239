#include "platform/x11/capture/scene.h"

#include <xcb/composite.h>

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace wrenmoor::x11 {
namespace {

bool touches(const PixelRect& a, const PixelRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

xcb_rectangle_t rectangle(const PixelRect& r) {
  return {static_cast<std::int16_t>(std::clamp(r.x, -32768, 32767)),
          static_cast<std::int16_t>(std::clamp(r.y, -32768, 32767)),
          static_cast<std::uint16_t>(std::clamp(r.width, 0, 65535)),
          static_cast<std::uint16_t>(std::clamp(r.height, 0, 65535))};
}

bool sameRect(const PixelRect& a, const PixelRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

Scene::Scene(CaptureConnection& connection) : connection_(connection) {}

Scene::~Scene() {
  windows_.clear();
  if (redirected_) {
    xcb_composite_unredirect_subwindows(connection_.get(), connection_.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(connection_.get(), connection_.root(), XCB_CW_EVENT_MASK, &none);
  }
  contentDamage_ = {};
  parts_ = {};
  xcb_flush(connection_.get());
}

bool Scene::start() {
  xcb_connection_t* c = connection_.get();
  const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
  const auto listened = xcb_change_window_attributes_checked(c, connection_.root(), XCB_CW_EVENT_MASK, &events);
  // Automatic: the server keeps showing the windows as before; it only keeps
  // each one's pixels in a pixmap of its own, which is what is drawn from.
  const auto redirected =
      xcb_composite_redirect_subwindows_checked(c, connection_.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  const std::uint32_t damageId = xcb_generate_id(c);
  const std::uint32_t partsId = xcb_generate_id(c);
  xcb_xfixes_create_region(c, damageId, 0, nullptr);
  xcb_xfixes_create_region(c, partsId, 0, nullptr);
  contentDamage_ = OwnedXid<xcb_xfixes_destroy_region>(c, damageId);
  parts_ = OwnedXid<xcb_xfixes_destroy_region>(c, partsId);
  if (checkRequest(c, listened) || checkRequest(c, redirected)) return false;
  redirected_ = true;
  std::vector<xcb_rectangle_t> ignored;
  refresh(ignored);
  return !connection_.broken();
}

bool Scene::handle(const xcb_generic_event_t& event) {
  const int type = event.response_type & 0x7f;
  if (type == connection_.damageFirstEvent() + XCB_DAMAGE_NOTIFY) {
    const auto& notice = reinterpret_cast<const xcb_damage_notify_event_t&>(event);
    const auto found = std::find_if(windows_.begin(), windows_.end(),
                                    [&](const Window& w) { return w.damage.get() == notice.damage; });
    if (found == windows_.end()) return false;
    xcb_connection_t* c = connection_.get();
    // Moving the damage out re-arms the watch, and keeps what came after this
    // notice for the next one.
    xcb_damage_subtract(c, notice.damage, XCB_NONE, parts_.get());
    if (leftOut_.contains(found->id) || !found->viewable) return false;
    xcb_xfixes_translate_region(c, parts_.get(), static_cast<std::int16_t>(found->outer.x + found->border),
                                static_cast<std::int16_t>(found->outer.y + found->border));
    xcb_xfixes_union_region(c, contentDamage_.get(), parts_.get(), contentDamage_.get());
    contentDamaged_ = true;
    return false;
  }
  switch (type) {
    case XCB_MAP_NOTIFY:
      remapped_.insert(reinterpret_cast<const xcb_map_notify_event_t&>(event).window);
      stale_ = true;
      return false;
    case XCB_CREATE_NOTIFY:
    case XCB_DESTROY_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_CONFIGURE_NOTIFY:
    case XCB_CIRCULATE_NOTIFY:
    case XCB_REPARENT_NOTIFY:
    case XCB_GRAVITY_NOTIFY:
      stale_ = true;
      return false;
    case XCB_PROPERTY_NOTIFY: {
      const auto& notice = reinterpret_cast<const xcb_property_notify_event_t&>(event);
      return notice.window == connection_.root() && notice.atom == connection_.atoms().rootPixmap;
    }
    default:
      return false;
  }
}

void Scene::refresh(std::vector<xcb_rectangle_t>& damaged) {
  stale_ = false;
  const std::set<xcb_window_t> remapped = std::exchange(remapped_, {});
  xcb_connection_t* c = connection_.get();
  const auto tree = awaitReply(c, xcb_query_tree(c, connection_.root()), xcb_query_tree_reply);
  if (!tree) return;
  const xcb_window_t* children = xcb_query_tree_children(tree.reply.get());
  const int count = xcb_query_tree_children_length(tree.reply.get());
  std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> cookies;
  cookies.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    cookies.emplace_back(xcb_get_window_attributes(c, children[i]), xcb_get_geometry(c, children[i]));

  std::unordered_map<xcb_window_t, Window> before;
  std::vector<xcb_window_t> viewableBefore;
  for (Window& w : windows_) {
    if (w.viewable) viewableBefore.push_back(w.id);
    before.emplace(w.id, std::move(w));
  }
  windows_.clear();
  std::vector<xcb_window_t> viewableNow;
  std::vector<std::pair<std::size_t, Naming>> naming;  // index in windows_
  std::vector<std::pair<std::size_t, xcb_get_property_cookie_t>> marks;
  for (int i = 0; i < count; ++i) {
    // A window gone since the tree was read answers with an error: it is skipped.
    const auto attributes = awaitReply(c, cookies[i].first, xcb_get_window_attributes_reply);
    const auto geometry = awaitReply(c, cookies[i].second, xcb_get_geometry_reply);
    if (!attributes || !geometry) continue;
    Window now;
    const auto known = before.find(children[i]);
    if (known != before.end()) {
      now = std::move(known->second);
      before.erase(known);
    }
    const PixelRect oldOuter = now.outer;
    const bool wasShown = now.picture.get() != 0;
    const bool wasViewable = now.viewable;
    // Mapped again since it was named: the server gave it a new pixmap.
    const bool remappedNow = remapped.contains(children[i]);
    now.id = children[i];
    now.border = geometry->border_width;
    now.outer = {geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                 geometry->height + 2 * geometry->border_width};
    now.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    now.visual = attributes->visual;
    const xcb_render_pictformat_t format = connection_.formatOf(attributes->visual);
    now.drawable = attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT && format != 0;
    now.alpha = now.drawable && connection_.hasAlpha(format);
    const bool resized = oldOuter.width != now.outer.width || oldOuter.height != now.outer.height;
    if (!now.viewable || remappedNow || resized) now.unnamable = false;
    const bool shown = now.viewable && now.drawable && !now.unnamable;
    if (!shown) {
      now.picture = {};
      now.pixmap = {};
      now.damage = {};
    } else {
      if (now.damage.get() == 0) watch(now);
      // A pixmap named before a resize or an unmap holds the old pixels for good.
      if (!wasShown || remappedNow || resized) naming.emplace_back(windows_.size(), name(now));
    }
    if (wasShown && (!shown || !sameRect(oldOuter, now.outer))) damaged.push_back(rectangle(oldOuter));
    if (shown && (!wasShown || remappedNow || !sameRect(oldOuter, now.outer))) damaged.push_back(rectangle(now.outer));
    if (now.viewable) viewableNow.push_back(now.id);
    // A panel is marked before it is first mapped; looked at once it shows.
    if (now.viewable && (!wasViewable || remappedNow))
      marks.emplace_back(windows_.size(),
                         xcb_get_property(c, 0, now.id, connection_.atoms().stagePanel, XCB_ATOM_ANY, 0, 0));
    windows_.push_back(std::move(now));
  }
  for (const auto& [id, gone] : before)
    if (gone.viewable && gone.picture.get() != 0) damaged.push_back(rectangle(gone.outer));
  // Sent together above, answered together here: a window the server does not
  // redirect is never drawn, nor watched.
  for (const auto& [index, named] : naming) {
    Window& w = windows_[index];
    if (!checkRequest(c, named.cookie)) {
      w.pixmap = OwnedXid<xcb_free_pixmap>(c, named.pixmap);
      const std::uint32_t picture = xcb_generate_id(c);
      xcb_render_create_picture(c, picture, named.pixmap, connection_.formatOf(w.visual), 0, nullptr);
      w.picture = OwnedXid<xcb_render_free_picture>(c, picture);
      continue;
    }
    w.unnamable = true;
    w.damage = {};
  }
  for (const auto& [index, cookie] : marks) {
    const auto mark = awaitReply(c, cookie, xcb_get_property_reply);
    windows_[index].stagePanel = mark && mark->type != XCB_ATOM_NONE;
  }
  const std::set<xcb_window_t> leftOutBefore = std::exchange(leftOut_, leftOutNow());
  if (leftOut_ != leftOutBefore) {
    // A frame that came to hold an excluded client, or stopped to: drawn again.
    for (const Window& w : windows_)
      if (w.picture.get() != 0 && leftOut_.contains(w.id) != leftOutBefore.contains(w.id))
        damaged.push_back(rectangle(w.outer));
  }
  // A restack changes what covers what, anywhere: the whole screen is drawn again.
  std::erase_if(viewableBefore, [&](xcb_window_t id) { return before.contains(id); });
  std::vector<xcb_window_t> stillThere;
  for (xcb_window_t id : viewableNow)
    if (std::find(viewableBefore.begin(), viewableBefore.end(), id) != viewableBefore.end()) stillThere.push_back(id);
  if (stillThere != viewableBefore) {
    const xcb_screen_t& screen = connection_.screen();
    damaged.push_back({0, 0, screen.width_in_pixels, screen.height_in_pixels});
  }
}

void Scene::watch(Window& window) {
  xcb_connection_t* c = connection_.get();
  const std::uint32_t id = xcb_generate_id(c);
  xcb_damage_create(c, id, window.id, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
  // The server counts a new watch's whole window as damaged. The caller draws
  // the window whole anyway, so that damage would only make a second frame
  // of the same pixels.
  xcb_damage_subtract(c, id, XCB_NONE, XCB_NONE);
  window.damage = OwnedXid<xcb_damage_destroy>(c, id);
}

Scene::Naming Scene::name(Window& window) {
  xcb_connection_t* c = connection_.get();
  window.picture = {};
  window.pixmap = {};
  const std::uint32_t pixmap = xcb_generate_id(c);
  return {pixmap, xcb_composite_name_window_pixmap_checked(c, window.id, pixmap)};
}

void Scene::setExcluded(std::set<xcb_window_t> excluded) {
  excluded_ = std::move(excluded);
  // Before start the windows are not known yet: start reads them and this.
  if (redirected_) leftOut_ = leftOutNow();
}

std::set<xcb_window_t> Scene::leftOutNow() {
  std::set<xcb_window_t> holders;
  for (const Window& w : windows_)
    if (w.stagePanel) holders.insert(w.id);
  found_.clear();
  if (excluded_.empty()) return holders;
  // Frames nest a client a level or two deep.
  constexpr int MOST_LEVELS = 6;
  std::set<xcb_window_t> tops;
  for (const Window& w : windows_) tops.insert(w.id);
  // Each excluded id climbing, with the window it has reached.
  std::vector<std::pair<xcb_window_t, xcb_window_t>> climbing;
  for (xcb_window_t id : excluded_) {
    if (tops.contains(id)) {
      holders.insert(id);
      found_.push_back(id);
    } else {
      climbing.emplace_back(id, id);
    }
  }
  xcb_connection_t* c = connection_.get();
  for (int level = 0; level < MOST_LEVELS && !climbing.empty(); ++level) {
    std::vector<xcb_query_tree_cookie_t> cookies;
    cookies.reserve(climbing.size());
    for (const auto& [id, reached] : climbing) cookies.push_back(xcb_query_tree(c, reached));
    std::vector<std::pair<xcb_window_t, xcb_window_t>> next;
    for (std::size_t i = 0; i < climbing.size(); ++i) {
      // A window that is gone, or was never there, holds nothing to leave out.
      const auto tree = awaitReply(c, cookies[i], xcb_query_tree_reply);
      if (!tree || tree->parent == XCB_NONE) continue;
      const auto [id, reached] = climbing[i];
      // A child of the root that came since the windows were read counts as one.
      if (tree->parent == connection_.root() || tops.contains(tree->parent)) {
        holders.insert(tree->parent == connection_.root() ? reached : tree->parent);
        found_.push_back(id);
      } else {
        next.emplace_back(id, tree->parent);
      }
    }
    climbing = std::move(next);
  }
  std::sort(found_.begin(), found_.end());
  return holders;
}

std::vector<xcb_rectangle_t> Scene::takeContentDamage() {
  if (!contentDamaged_) return {};
  contentDamaged_ = false;
  xcb_connection_t* c = connection_.get();
  const auto answer = awaitReply(c, xcb_xfixes_fetch_region(c, contentDamage_.get()), xcb_xfixes_fetch_region_reply);
  xcb_xfixes_set_region(c, contentDamage_.get(), 0, nullptr);
  if (!answer) return {};
  const xcb_rectangle_t* first = xcb_xfixes_fetch_region_rectangles(answer.reply.get());
  return {first, first + xcb_xfixes_fetch_region_rectangles_length(answer.reply.get())};
}

void Scene::draw(xcb_render_picture_t target, int x, int y, const PixelRect& bounds,
                 const std::set<xcb_window_t>& leftOut) const {
  xcb_connection_t* c = connection_.get();
  for (const Window& w : windows_) {
    if (!w.viewable || w.picture.get() == 0 || leftOut.contains(w.id) || !touches(w.outer, bounds)) continue;
    // An opaque window is copied; only one with alpha blends with what lies below.
    const std::uint8_t op = w.alpha ? XCB_RENDER_PICT_OP_OVER : XCB_RENDER_PICT_OP_SRC;
    xcb_render_composite(c, op, w.picture.get(), XCB_NONE, target, 0, 0, 0, 0, static_cast<std::int16_t>(w.outer.x - x),
                         static_cast<std::int16_t>(w.outer.y - y), static_cast<std::uint16_t>(w.outer.width),
                         static_cast<std::uint16_t>(w.outer.height));
  }
}

}  // namespace wrenmoor::x11
