#include "platform/x11/window_list.h"

#include <optional>

#include "platform/x11/window_owner.h"

namespace wrenmoor::x11 {

std::vector<WindowInfo> onScreenWindows(const Connection& connection, const Atoms& atoms, const Extensions& extensions,
                                        WindowLevel stageLevel) {
  xcb_connection_t* c = connection.get();
  const auto tree = awaitReply(c, xcb_query_tree(c, connection.root()), xcb_query_tree_reply);
  if (!tree) return {};
  // Bottom to top, as the server stacks them.
  const xcb_window_t* children = xcb_query_tree_children(tree.reply.get());
  const std::vector<xcb_window_t> windows(children, children + xcb_query_tree_children_length(tree.reply.get()));

  std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
  attributeCookies.reserve(windows.size());
  for (xcb_window_t window : windows) attributeCookies.push_back(xcb_get_window_attributes(c, window));

  struct Pending {
    xcb_window_t window;
    bool overrideRedirect;
    OwnerQuery owner;
  };
  std::vector<Pending> viewable;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    // A window destroyed since the tree was read answers with an error: it is not on screen.
    const auto attributes = awaitReply(c, attributeCookies[i], xcb_get_window_attributes_reply);
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    viewable.push_back(
        {windows[i], attributes->override_redirect != 0, askOwner(c, atoms, extensions.clientIds, windows[i])});
  }

  std::vector<WindowInfo> list;
  list.reserve(viewable.size());
  for (const Pending& pending : viewable) {
    const std::optional<pid_t> owner = readOwner(c, pending.owner);
    list.push_back({WindowId{pending.window}, owner, pending.overrideRedirect ? stageLevel : 0});
  }
  if (connection.broken()) return {};
  return list;
}

}  // namespace wrenmoor::x11
