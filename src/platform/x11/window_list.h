#pragma once

#include <vector>

#include "platform/window_service.h"
#include "platform/x11/atoms.h"
#include "platform/x11/connection.h"
#include "platform/x11/extensions.h"

namespace wrenmoor::x11 {

// The root's viewable children, back to front: owner from X-Resource's local
// client pid, else _NET_WM_PID; level `stageLevel` for override-redirect windows,
// else 0. Empty when the connection broke.
std::vector<WindowInfo> onScreenWindows(const Connection& connection, const Atoms& atoms, const Extensions& extensions,
                                        WindowLevel stageLevel);

}  // namespace wrenmoor::x11
