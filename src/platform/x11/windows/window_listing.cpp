/*
 * Lists the windows visible on the given outputs, topmost first. Requests go out in batches:
 * attributes and geometry for every child of the root, then the search for managed clients, then
 * owner, titles and class for the windows that remain. Place and size come from the root's child,
 * identity and texts from the client inside it; `tops` and `asked` share their indexes to keep the
 * two together.
 */
#include "platform/x11/windows/window_listing.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/x11/windows/managed_clients.h"
#include "platform/x11/windows/window_owner.h"

namespace wrenmoor::x11 {
namespace {

// Far longer than any title a person reads; a longer one is read in part.
constexpr std::uint32_t MOST_TITLE_WORDS = 1024;

std::string textOf(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  const auto reply = awaitReply(c, cookie, xcb_get_property_reply);
  // A missing property, or one not made of bytes, reads as empty text.
  if (!reply || reply->format != 8) return {};
  return {static_cast<const char*>(xcb_get_property_value(reply.reply.get())),
          static_cast<std::size_t>(xcb_get_property_value_length(reply.reply.get()))};
}

// WM_CLASS holds the instance and the class, each ended by a NUL: the class.
std::string classOf(const std::string& wmClass) {
  // "xterm", NUL, "XTerm", NUL gives "XTerm"; text without a NUL is returned whole.
  const std::size_t end = wmClass.find('\0');
  if (end == std::string::npos) return wmClass;
  std::string cls = wmClass.substr(end + 1);
  if (const std::size_t nul = cls.find('\0'); nul != std::string::npos) cls.resize(nul);
  return cls;
}

}  // namespace

std::optional<std::vector<WindowListing>> listWindows(const Display& display, const std::vector<PixelRect>& outputs,
                                                      double scale) {
  xcb_connection_t* c = display.get();
  const xcb_window_t root = display.connection().root();
  const auto tree = awaitReply(c, xcb_query_tree(c, root), xcb_query_tree_reply);
  if (!tree) return std::nullopt;
  const xcb_window_t* children = xcb_query_tree_children(tree.reply.get());
  const auto count = static_cast<std::size_t>(xcb_query_tree_children_length(tree.reply.get()));
  std::vector<xcb_get_window_attributes_cookie_t> attributes;
  std::vector<xcb_get_geometry_cookie_t> geometries;
  for (std::size_t i = 0; i < count; ++i) {
    attributes.push_back(xcb_get_window_attributes(c, children[i]));
    geometries.push_back(xcb_get_geometry(c, children[i]));
  }
  struct Top {
    xcb_window_t window;
    bool overrideRedirect;
    PixelRect outer;
  };
  std::vector<Top> tops;
  std::vector<xcb_window_t> searched;
  for (std::size_t i = 0; i < count; ++i) {
    // Both replies are taken before either is tested, so none stays queued.
    const auto a = awaitReply(c, attributes[i], xcb_get_window_attributes_reply);
    const auto g = awaitReply(c, geometries[i], xcb_get_geometry_reply);
    // Gone, or not on screen: not listed.
    if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) continue;
    // X reports the size without the border: width 100 with a border of 2 covers 104 pixels.
    const PixelRect outer{g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width};
    // With no outputs given, no window passes.
    if (std::none_of(outputs.begin(), outputs.end(), [&outer](const PixelRect& o) { return overlaps(o, outer); }))
      continue;
    tops.push_back({children[i], a->override_redirect != 0, outer});
    if (!tops.back().overrideRedirect) searched.push_back(children[i]);
  }
  const std::vector<std::optional<xcb_window_t>> clients = managedClients(c, display.atoms(), root, searched);
  struct Asked {
    xcb_window_t window;
    OwnerQuery owner;
    xcb_get_property_cookie_t netName, name, wmClass;
  };
  std::vector<Asked> asked;
  for (std::size_t i = 0, next = 0; i < tops.size(); ++i) {
    // `clients` has entries only for the searched windows, so `next` moves only on those: for a
    // normal, an override-redirect and a normal window, the third takes clients[1]. A window
    // without a client stands for itself.
    const xcb_window_t w = tops[i].overrideRedirect ? tops[i].window : clients[next++].value_or(tops[i].window);
    asked.push_back(
        {w, askOwner(c, display.atoms(), display.extensions().clientIds, w),
         xcb_get_property(c, 0, w, display.atoms().netWmName, display.atoms().utf8String, 0, MOST_TITLE_WORDS),
         xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, MOST_TITLE_WORDS),
         xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, MOST_TITLE_WORDS)});
  }
  std::vector<WindowListing> listed;
  // The tree runs bottom to top, so walking it backwards puts the topmost window first.
  for (std::size_t i = tops.size(); i-- > 0;) {
    const Asked& a = asked[i];
    const std::optional<pid_t> owner = readOwner(c, a.owner);
    std::string title = textOf(c, a.netName);
    // Read even when the UTF-8 title suffices, because its reply is due anyway.
    const std::string oldTitle = textOf(c, a.name);
    if (title.empty()) title = oldTitle;
    const PixelRect& r = tops[i].outer;
    // Owner 0 means that no pid was found. `scale` must not be zero.
    listed.push_back({WindowId{a.window}, owner.value_or(0), title, classOf(textOf(c, a.wmClass)),
                      Rect{r.x / scale, r.y / scale, r.width / scale, r.height / scale}, tops[i].overrideRedirect});
  }
  // On a broken connection failed replies look like vanished windows, so the partial list is
  // dropped.
  if (display.broken()) return std::nullopt;
  return listed;
}

}  // namespace wrenmoor::x11
