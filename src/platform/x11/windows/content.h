#pragma once

#include <optional>

#include "platform/capture_service.h"
#include "platform/x11/display/display.h"
#include "platform/x11/windows/screens.h"

namespace wrenmoor::x11 {

// What can be captured now: the outputs `screens` last read (those that drive
// an active CRTC, in RandR's order, id = the output's XID), and the windows as applications know
// them, one for each child of the root in stacking order, bottom to top, mapped
// or not (on screen when the child is viewable): the managed client inside it where a window manager framed one (see
// managedClients), else the child itself. Each comes with its owner's pid
// (X-Resource, else _NET_WM_PID) and the level of the root's child
// (`stageLevel` for override-redirect windows, else 0). Nothing when the
// connection broke. A few round trips, batched, waited for. Display thread.
std::optional<ShareableContent> readContent(const Display& display, const Screens& screens, WindowLevel stageLevel);

}  // namespace wrenmoor::x11
