#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <span>
#include <vector>

#include "platform/x11/display/atoms.h"

namespace wrenmoor::x11 {

// The client window that each of `tops` (children of the root) holds, as the
// ICCCM finds it: the window itself when it carries WM_STATE, else the first
// such window below it, depth-first, children bottom to top. Nothing for a
// window without one: an override-redirect window, or any window where no
// manager runs. Where the manager lists its clients (_NET_CLIENT_LIST), each
// listed client that carries WM_STATE stands for the one of `tops` it lies in;
// the others are searched. Requests are sent together, a round trip or two a
// level of depth; windows gone meanwhile count as holding nothing.
std::vector<std::optional<xcb_window_t>> managedClients(xcb_connection_t* c, const Atoms& atoms, xcb_window_t root,
                                                        std::span<const xcb_window_t> tops);

}  // namespace wrenmoor::x11
