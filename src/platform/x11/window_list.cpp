/*
 * Reduces a snapshot of shareable content to its on-screen windows, keeping their order and
 * dropping the rest.
 */
#include "platform/x11/window_list.h"

namespace wrenmoor::x11 {

std::vector<WindowInfo> onScreenWindows(const ShareableContent& content) {
  std::vector<WindowInfo> list;
  for (const CaptureWindow& window : content.windows)
    if (window.onScreen) list.push_back({window.id, window.owner, window.layer});
  return list;
}

}  // namespace wrenmoor::x11
