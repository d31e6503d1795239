#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <span>
#include <vector>

namespace wrenmoor::x11 {

// The client window that each of `tops` (children of the root) holds, as the
// ICCCM finds it: the window itself when it carries `wmState` (WM_STATE), else
// the first such window below it, depth-first, children bottom to top. Nothing
// for a window without one: an override-redirect window, or any window where no
// manager runs. Every window is asked at once, two round trips a level of
// depth; windows gone meanwhile count as holding nothing.
std::vector<std::optional<xcb_window_t>> managedClients(xcb_connection_t* c, xcb_atom_t wmState,
                                                        std::span<const xcb_window_t> tops);

}  // namespace wrenmoor::x11
