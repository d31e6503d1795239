#pragma once

#include <sys/types.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <optional>
#include <vector>

#include "platform/x11/display/atoms.h"
#include "platform/x11/display/connection.h"

namespace wrenmoor::x11 {

// The questions that tell who made a window, sent together for many windows.
struct OwnerQuery {
  std::optional<xcb_res_query_client_ids_cookie_t> clientIds;
  xcb_get_property_cookie_t pid{};
};

// Sends the questions for `window`: X-Resource's local client pid when
// `clientIds` (the server speaks X-Resource 1.2), and _NET_WM_PID.
OwnerQuery askOwner(xcb_connection_t* c, const Atoms& atoms, bool clientIds, xcb_window_t window);

// Reads the answers: the pid X-Resource gives, else _NET_WM_PID, else nothing
// (a TCP client without the property). Reads every reply, so none stays queued.
std::optional<pid_t> readOwner(xcb_connection_t* c, const OwnerQuery& query);

}  // namespace wrenmoor::x11
