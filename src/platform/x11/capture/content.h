#pragma once

#include <optional>

#include "platform/capture_service.h"
#include "platform/x11/capture/capture_connection.h"

namespace wrenmoor::x11 {

// What can be captured now: the RandR outputs that drive an active CRTC, in
// RandR's order (id = the output's XID), and every child of the root in
// stacking order, bottom to top, mapped or not (on screen when viewable), with its owner's pid (X-Resource,
// else _NET_WM_PID) and its level (`stageLevel` for override-redirect windows,
// else 0). Nothing when the connection broke. A few round trips, batched.
std::optional<ShareableContent> readContent(const CaptureConnection& connection, WindowLevel stageLevel);

}  // namespace wrenmoor::x11
