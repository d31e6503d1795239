#pragma once

#include <vector>

#include "platform/capture_service.h"
#include "platform/window_service.h"

namespace wrenmoor::x11 {

// The windows of `content` that are on screen, in its order (the root's stacking
// order, bottom to top), with their owners and levels.
std::vector<WindowInfo> onScreenWindows(const ShareableContent& content);

}  // namespace wrenmoor::x11
