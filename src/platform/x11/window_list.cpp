#include "platform/x11/window_list.h"

#include <xcb/res.h>

#include <optional>

namespace wrenmoor::x11 {
namespace {

std::optional<pid_t> localClientPid(const xcb_res_query_client_ids_reply_t& reply) {
  for (auto ids = xcb_res_query_client_ids_ids_iterator(&reply); ids.rem > 0; xcb_res_client_id_value_next(&ids)) {
    if (ids.data->spec.mask != XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID || ids.data->length != 4) continue;
    return static_cast<pid_t>(*xcb_res_client_id_value_value(ids.data));
  }
  return std::nullopt;  // not a local client (TCP), or the server cannot tell
}

std::optional<pid_t> netWmPid(const xcb_get_property_reply_t& reply) {
  if (reply.type != XCB_ATOM_CARDINAL || reply.format != 32 || xcb_get_property_value_length(&reply) < 4)
    return std::nullopt;
  return static_cast<pid_t>(*static_cast<const std::uint32_t*>(xcb_get_property_value(&reply)));
}

}  // namespace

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
    std::optional<xcb_res_query_client_ids_cookie_t> clientIds;
    xcb_get_property_cookie_t pid;
  };
  std::vector<Pending> viewable;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    // A window destroyed since the tree was read answers with an error: it is not on screen.
    const auto attributes = awaitReply(c, attributeCookies[i], xcb_get_window_attributes_reply);
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    Pending pending{windows[i], attributes->override_redirect != 0, std::nullopt, {}};
    if (extensions.clientIds) {
      const xcb_res_client_id_spec_t spec{windows[i], XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
      pending.clientIds = xcb_res_query_client_ids(c, 1, &spec);
    }
    pending.pid = xcb_get_property(c, 0, windows[i], atoms.netWmPid, XCB_ATOM_CARDINAL, 0, 1);
    viewable.push_back(pending);
  }

  std::vector<WindowInfo> list;
  list.reserve(viewable.size());
  for (const Pending& pending : viewable) {
    std::optional<pid_t> owner;
    if (pending.clientIds) {
      const auto ids = awaitReply(c, *pending.clientIds, xcb_res_query_client_ids_reply);
      if (ids) owner = localClientPid(*ids.reply);
    }
    // Read even when the owner is known, so that no reply is left queued.
    const auto property = awaitReply(c, pending.pid, xcb_get_property_reply);
    if (!owner && property) owner = netWmPid(*property.reply);
    list.push_back({WindowId{pending.window}, owner, pending.overrideRedirect ? stageLevel : 0});
  }
  if (connection.broken()) return {};
  return list;
}

}  // namespace wrenmoor::x11
