#include "platform/x11/capture/window_list.h"

#include <xcb/composite.h>
#include <xcb/shape.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace wrenmoor::x11 {
namespace {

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
  if (shape.size() == 1 && shape.front() == PixelRect{0, 0, outer.width, outer.height}) return std::nullopt;
  return shape;
}

}  // namespace

WindowList::~WindowList() {
  xcb_connection_t* c = display_.get();
  for (SceneWindow& w : windows_)
    if (w.redirected) xcb_composite_unredirect_window(c, w.id, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
}

std::vector<SceneWindow>::iterator WindowList::find(xcb_window_t id) {
  return std::find_if(windows_.begin(), windows_.end(), [id](const SceneWindow& w) { return w.id == id; });
}

namespace {

// The requests a reading sends about one child of the root.
struct Asked {
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_geometry_cookie_t geometry;
  // For a window seen the first time, or reshaped since: its shape.
  std::optional<xcb_shape_get_rectangles_cookie_t> shape;
  std::optional<xcb_get_property_cookie_t> mark;  // for a window seen the first time
  // For a window seen the first time or mapped since: the window it is a popup or dialog of.
  std::optional<xcb_get_property_cookie_t> transient;
  // For a window seen the first time: whether its pixmap can be named before
  // this client redirects it, which it can when another client (a
  // compositing manager, another stage) has redirected it already.
  std::optional<xcb_void_cookie_t> named;
  xcb_pixmap_t probe = XCB_NONE;  // the name it gets then
};

Asked ask(Display& display, xcb_window_t window, bool known, bool reshaped, bool renewed, xcb_window_t panel) {
  xcb_connection_t* c = display.get();
  // Its shape changes are selected before it is read: a change after the reading is told.
  if (!known) xcb_shape_select_input(c, window, 1);
  Asked a{xcb_get_window_attributes(c, window),
          xcb_get_geometry(c, window),
          std::nullopt,
          std::nullopt,
          std::nullopt,
          std::nullopt};
  if (!known) {
    a.probe = xcb_generate_id(c);
    a.named = xcb_composite_name_window_pixmap_checked(c, window, a.probe);
  }
  if (!known || reshaped) a.shape = xcb_shape_get_rectangles(c, window, XCB_SHAPE_SK_BOUNDING);
  // A panel is marked as it is made, before it is ever mapped.
  if (!known && window != panel)
    a.mark = xcb_get_property(c, 0, window, display.atoms().stagePanel, XCB_ATOM_ANY, 0, 0);
  if (!known || renewed) a.transient = xcb_get_property(c, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1);
  return a;
}

}  // namespace

struct WindowList::Answered {
  Answer<xcb_get_window_attributes_reply_t> attributes;
  Answer<xcb_get_geometry_reply_t> geometry;
  std::optional<Answer<xcb_shape_get_rectangles_reply_t>> shape;
  std::optional<bool> marked;                // carries the stage's mark
  std::optional<xcb_window_t> transientFor;  // when asked: its WM_TRANSIENT_FOR, or none
  bool redirectedElsewhere = false;

  static Answered take(xcb_connection_t* c, const Asked& asked);
};

WindowList::Answered WindowList::Answered::take(xcb_connection_t* c, const Asked& asked) {
  Answered answered{awaitReply(c, asked.attributes, xcb_get_window_attributes_reply),
                    awaitReply(c, asked.geometry, xcb_get_geometry_reply),
                    std::nullopt,
                    std::nullopt,
                    std::nullopt,
                    false};
  if (asked.shape) answered.shape = awaitReply(c, *asked.shape, xcb_shape_get_rectangles_reply);
  if (asked.mark) {
    const auto mark = awaitReply(c, *asked.mark, xcb_get_property_reply);
    answered.marked = mark && mark->type != XCB_ATOM_NONE;
  }
  if (asked.transient) {
    const auto property = awaitReply(c, *asked.transient, xcb_get_property_reply);
    xcb_window_t named = XCB_NONE;
    if (property && property->format == 32 && xcb_get_property_value_length(property.reply.get()) >= 4)
      std::memcpy(&named, xcb_get_property_value(property.reply.get()), sizeof named);
    answered.transientFor = named;
  }
  if (asked.named && !checkRequest(c, *asked.named)) {
    answered.redirectedElsewhere = true;
    xcb_free_pixmap(c, asked.probe);
  }
  return answered;
}

namespace {

// The windows of `now` that are in `before` too, in the order of `now`.
std::vector<xcb_window_t> keptOf(const std::vector<xcb_window_t>& now, const std::vector<xcb_window_t>& before) {
  std::vector<xcb_window_t> kept;
  for (xcb_window_t id : now)
    if (std::find(before.begin(), before.end(), id) != before.end()) kept.push_back(id);
  return kept;
}

}  // namespace

std::optional<WindowList::Reading> WindowList::read(const std::set<xcb_window_t>& renewed,
                                                    const std::set<xcb_window_t>& reshaped,
                                                    std::vector<xcb_rectangle_t>& damage) {
  xcb_connection_t* c = display_.get();
  const auto tree = awaitReply(c, xcb_query_tree(c, display_.connection().root()), xcb_query_tree_reply);
  if (!tree) return std::nullopt;
  const xcb_window_t* children = xcb_query_tree_children(tree.reply.get());
  const auto count = static_cast<std::size_t>(xcb_query_tree_children_length(tree.reply.get()));

  std::unordered_map<xcb_window_t, SceneWindow> before;
  std::vector<xcb_window_t> viewableBefore;
  for (SceneWindow& w : windows_) {
    if (w.viewable) viewableBefore.push_back(w.id);
    before.emplace(w.id, std::move(w));
  }
  windows_.clear();

  std::vector<Asked> asked;
  asked.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    asked.push_back(ask(display_, children[i], before.contains(children[i]), reshaped.contains(children[i]),
                        renewed.contains(children[i]), panel_));

  Reading reading;
  std::vector<xcb_window_t> viewableNow;
  for (std::size_t i = 0; i < count; ++i) {
    const Answered answered = Answered::take(c, asked[i]);
    // A window gone since the tree was read answers with an error: it is skipped.
    if (!answered.attributes || !answered.geometry) continue;
    SceneWindow now;
    const auto known = before.find(children[i]);
    const bool wasKnown = known != before.end();
    if (wasKnown) {
      now = std::move(known->second);
      before.erase(known);
    }
    now.id = children[i];
    update(now, answered, wasKnown, renewed.contains(now.id), reading, damage);
    if (now.viewable) viewableNow.push_back(now.id);
    windows_.push_back(std::move(now));
  }
  for (const auto& [id, gone] : before) {
    if (gone.viewable && gone.picture.get() != 0) damage.push_back(xRectangle(gone.outer));
    // Taken into a frame (or destroyed, when the server answers with an error
    // that nobody waits for): its parent's pixmap holds it from now on.
    if (gone.redirected) xcb_composite_unredirect_window(c, id, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  }
  // A restack changes what covers what, anywhere.
  std::erase_if(viewableBefore, [&](xcb_window_t id) { return before.contains(id); });
  reading.restacked = keptOf(viewableNow, viewableBefore) != viewableBefore;
  return reading;
}

void WindowList::update(SceneWindow& now, const Answered& answered, bool wasKnown, bool renewed, Reading& reading,
                        std::vector<xcb_rectangle_t>& damage) {
  const std::size_t index = windows_.size();
  if (answered.marked) now.stagePanel = *answered.marked;
  // Redirected the first time it is seen: never this process's panel, nor
  // another stage's, whose paints must go straight to the screen.
  if (!now.redirected && now.id != panel_ && !now.stagePanel) {
    now.redirected = true;
    reading.redirecting.push_back(index);
    if (!answered.redirectedElsewhere) reading.copiedScreen.insert(now.id);
  }
  const PixelRect oldOuter = now.outer;
  const bool wasShown = now.picture.get() != 0;
  const xcb_get_geometry_reply_t& geometry = *answered.geometry.reply;
  const xcb_get_window_attributes_reply_t& attributes = *answered.attributes.reply;
  now.border = geometry.border_width;
  now.outer = {geometry.x, geometry.y, geometry.width + 2 * geometry.border_width,
               geometry.height + 2 * geometry.border_width};
  now.viewable = attributes.map_state == XCB_MAP_STATE_VIEWABLE;
  now.overrideRedirect = attributes.override_redirect != 0;
  if (answered.transientFor) now.transientFor = *answered.transientFor;
  if (answered.shape) now.shape = shapeOf(answered.shape->reply.get(), now.border, now.outer);
  now.visual = attributes.visual;
  const xcb_render_pictformat_t format = display_.extensions().formatOf(attributes.visual);
  now.drawable = attributes._class == XCB_WINDOW_CLASS_INPUT_OUTPUT && format != 0 && now.redirected;
  now.argb = now.drawable && display_.extensions().hasAlpha(format);
  now.alpha = now.argb && (blended_ || display_.extensions().opaqueLike(format) == 0);
  const bool resized = oldOuter.width != now.outer.width || oldOuter.height != now.outer.height;
  // Mapped again or resized since it was named: the server gave it a new pixmap.
  if (!now.viewable || renewed || resized) now.unnamable = false;
  if (!now.shown()) {
    now.picture = {};
    now.pixmap = {};
    now.damage = {};
    now.damaged = false;
  } else if (!wasShown || renewed || resized) {
    // A pixmap named before a resize or an unmap holds the old pixels for good.
    reading.toName.push_back(index);
    if (renewed || (wasKnown && resized)) reading.copiedScreen.insert(now.id);
  }
  if (wasShown && (!now.shown() || oldOuter != now.outer)) damage.push_back(xRectangle(oldOuter));
  if (now.shown() && (!wasShown || renewed || oldOuter != now.outer)) damage.push_back(xRectangle(now.outer));
}

void WindowList::apply(const Reading& reading, const std::set<xcb_window_t>& leftOut) {
  xcb_connection_t* c = display_.get();
  // Redirected once what covers what is known, and each new pixmap cleared
  // where it shows a window left out, with no round trip between: an
  // application that answers the server's Expose at once draws after the
  // clearing.
  for (std::size_t index : reading.redirecting)
    xcb_composite_redirect_window(c, windows_[index].id, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  if (!reading.copiedScreen.empty())
    for (std::size_t i = 0; i < windows_.size(); ++i) {
      const SceneWindow& w = windows_[i];
      if (reading.copiedScreen.contains(w.id) && w.shown() && !leftOut.contains(w.id) && !w.stagePanel)
        clearUnderLeftOut(i, leftOut);
    }
  for (std::size_t index : reading.toName) namePixmap(windows_[index]);
}

bool WindowList::namePixmap(SceneWindow& window) {
  xcb_connection_t* c = display_.get();
  window.picture = {};
  window.pixmap = {};
  const std::uint32_t pixmap = xcb_generate_id(c);
  if (checkRequest(c, xcb_composite_name_window_pixmap_checked(c, window.id, pixmap))) {
    // Not redirected after all (an overlay window): never drawn, nor given damage.
    window.unnamable = true;
    window.damage = {};
    return false;
  }
  window.pixmap = OwnedXid<xcb_free_pixmap>(c, pixmap);
  makePicture(window);
  if (window.shape) clearOutsideShape(window);
  return true;
}

void WindowList::makePicture(SceneWindow& window) {
  xcb_connection_t* c = display_.get();
  const xcb_render_pictformat_t own = display_.extensions().formatOf(window.visual);
  const xcb_render_pictformat_t format = window.argb && !window.alpha ? display_.extensions().opaqueLike(own) : own;
  const std::uint32_t picture = xcb_generate_id(c);
  xcb_render_create_picture(c, picture, window.pixmap.get(), format, 0, nullptr);
  window.picture = OwnedXid<xcb_render_free_picture>(c, picture);
  const char bilinear[] = "bilinear";
  xcb_render_set_picture_filter(c, picture, sizeof bilinear - 1, bilinear, 0, nullptr);
  std::fill(std::begin(window.transform), std::end(window.transform), 0.0);
  window.transform[0] = window.transform[2] = 1;
}

void WindowList::setBlended(bool blended) {
  blended_ = blended;
  for (SceneWindow& w : windows_) {
    if (!w.argb) continue;
    const bool alpha = blended || display_.extensions().opaqueLike(display_.extensions().formatOf(w.visual)) == 0;
    if (alpha == w.alpha) continue;
    w.alpha = alpha;
    // The same pixels, read with or without their alpha.
    if (w.pixmap.get() != 0) makePicture(w);
  }
}
void WindowList::clearOutsideShape(const SceneWindow& window) {
  xcb_connection_t* c = display_.get();
  const xcb_rectangle_t all{0, 0, static_cast<std::uint16_t>(window.outer.width),
                            static_cast<std::uint16_t>(window.outer.height)};
  std::vector<xcb_rectangle_t> inside;
  for (const PixelRect& r : *window.shape) inside.push_back(xRectangle(r));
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

void WindowList::clearUnderLeftOut(std::size_t index, const std::set<xcb_window_t>& leftOut) {
  xcb_connection_t* c = display_.get();
  const SceneWindow& window = windows_[index];
  // What the screen showed on each part of the window, from the top down:
  // the first window above it that hides what lies below. A panel of another
  // stage shows what that stage does not leave out, and a window with alpha,
  // a shape or none of its own pixels (an overlay) lets what lies below show.
  std::vector<PixelRect> open{window.outer};
  std::vector<PixelRect> taken;
  for (std::size_t i = windows_.size(); i-- > index + 1 && !open.empty();) {
    const SceneWindow& above = windows_[i];
    if (!above.viewable) continue;
    const bool showsLeftOut = above.id != panel_ && (leftOut.contains(above.id) || above.stagePanel);
    // This process's panel shows windows left out only as the desktop it
    // fades from and to, and dimmed to near black at rest. Under it, the
    // clearing would race with a window's first drawing as it maps, which
    // covers the copy anyway.
    const bool hides =
        above.id == panel_ || above.stagePanel || (above.drawable && !above.unnamable && !above.alpha && !above.shape);
    if (!showsLeftOut && !hides) continue;
    std::vector<PixelRect> rest;
    for (const PixelRect& part : open) {
      const PixelRect under = intersection(part, above.outer);
      if (under.empty()) {
        rest.push_back(part);
        continue;
      }
      if (showsLeftOut) taken.push_back(under);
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
  inWindow.reserve(taken.size());
  const int left = window.outer.x + window.border;
  const int top = window.outer.y + window.border;
  for (const PixelRect& r : taken) inWindow.push_back(xRectangle({r.x - left, r.y - top, r.width, r.height}));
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

}  // namespace wrenmoor::x11
