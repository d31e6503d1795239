/*
 * Finds the pid of the client behind a window in two steps, so that the questions for many windows
 * can go out before an answer is awaited. askOwner sends the requests and keeps their cookies;
 * readOwner takes those cookies on the same connection, and turns to the window's own property
 * when X-Resource gave no pid.
 */
#include "platform/x11/windows/window_owner.h"

namespace wrenmoor::x11 {
namespace {

std::optional<pid_t> localClientPid(const xcb_res_query_client_ids_reply_t& reply) {
  for (auto ids = xcb_res_query_client_ids_ids_iterator(&reply); ids.rem > 0; xcb_res_client_id_value_next(&ids)) {
    // `length` counts bytes: 4 is the one 32-bit value read below.
    if (ids.data->spec.mask != XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID || ids.data->length != 4) continue;
    return static_cast<pid_t>(*xcb_res_client_id_value_value(ids.data));
  }
  return std::nullopt;  // not a local client (TCP), or the server cannot tell
}

std::optional<pid_t> netWmPid(const xcb_get_property_reply_t& reply) {
  // A window without the property answers with type None, so it fails the first test.
  if (reply.type != XCB_ATOM_CARDINAL || reply.format != 32 || xcb_get_property_value_length(&reply) < 4)
    return std::nullopt;
  return static_cast<pid_t>(*static_cast<const std::uint32_t*>(xcb_get_property_value(&reply)));
}

}  // namespace

OwnerQuery askOwner(xcb_connection_t* c, const Atoms& atoms, bool clientIds, xcb_window_t window) {
  OwnerQuery query;
  if (clientIds) {
    const xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    query.clientIds = xcb_res_query_client_ids(c, 1, &spec);
  }
  query.pid = xcb_get_property(c, 0, window, atoms.netWmPid, XCB_ATOM_CARDINAL, 0, 1);
  return query;
}

std::optional<pid_t> readOwner(xcb_connection_t* c, const OwnerQuery& query) {
  std::optional<pid_t> owner;
  if (query.clientIds) {
    const auto ids = awaitReply(c, *query.clientIds, xcb_res_query_client_ids_reply);
    if (ids) owner = localClientPid(*ids.reply);
  }
  const auto property = awaitReply(c, query.pid, xcb_get_property_reply);
  if (!owner && property) owner = netWmPid(*property.reply);
  return owner;
}

}  // namespace wrenmoor::x11
