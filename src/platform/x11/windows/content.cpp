#include "platform/x11/windows/content.h"

#include "platform/x11/windows/managed_clients.h"
#include "platform/x11/windows/window_owner.h"

namespace wrenmoor::x11 {

std::optional<ShareableContent> readContent(const Display& display, const Screens& screens, WindowLevel stageLevel) {
  xcb_connection_t* c = display.get();
  const xcb_window_t root = display.connection().root();
  const auto tree = awaitReply(c, xcb_query_tree(c, root), xcb_query_tree_reply);
  ShareableContent content;
  for (const Output& output : screens.outputs()) content.displays.push_back({output.id});
  if (!tree) return std::nullopt;
  const xcb_window_t* children = xcb_query_tree_children(tree.reply.get());
  const int count = xcb_query_tree_children_length(tree.reply.get());
  std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
  attributeCookies.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) attributeCookies.push_back(xcb_get_window_attributes(c, children[i]));

  struct Top {
    xcb_window_t window;
    bool overrideRedirect;
    bool viewable;  // the frame's map state is the client's on-screen state
  };
  std::vector<Top> tops;
  std::vector<xcb_window_t> searched;  // the ones a manager may have framed
  for (int i = 0; i < count; ++i) {
    const auto attributes = awaitReply(c, attributeCookies[i], xcb_get_window_attributes_reply);
    // Gone since the tree was read: not listed.
    if (!attributes) continue;
    tops.push_back({children[i], attributes->override_redirect != 0, attributes->map_state == XCB_MAP_STATE_VIEWABLE});
    if (!tops.back().overrideRedirect) searched.push_back(children[i]);
  }
  // No manager frames an override-redirect window: it is never searched.
  const std::vector<std::optional<xcb_window_t>> clients = managedClients(c, display.atoms(), root, searched);

  // A managed client stands for its frame: listed under its own id and owner,
  // at the frame's place and level.
  std::vector<xcb_window_t> listed;
  listed.reserve(tops.size());
  for (std::size_t i = 0, next = 0; i < tops.size(); ++i)
    listed.push_back(tops[i].overrideRedirect ? tops[i].window : clients[next++].value_or(tops[i].window));
  std::vector<OwnerQuery> owners;
  owners.reserve(listed.size());
  for (xcb_window_t window : listed)
    owners.push_back(askOwner(c, display.atoms(), display.extensions().clientIds, window));
  for (std::size_t i = 0; i < tops.size(); ++i) {
    const std::optional<pid_t> owner = readOwner(c, owners[i]);
    content.windows.push_back(
        {WindowId{listed[i]}, owner, tops[i].overrideRedirect ? stageLevel : 0, tops[i].viewable});
  }
  if (display.broken()) return std::nullopt;
  return content;
}

}  // namespace wrenmoor::x11
