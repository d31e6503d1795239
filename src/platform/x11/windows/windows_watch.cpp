#include "platform/x11/windows/windows_watch.h"

#include <algorithm>

#include "platform/x11/display/structure_notice.h"
#include "platform/x11/windows/content.h"

namespace wrenmoor::x11 {
namespace {

// A window gliding across the screen sends an event every frame: reading the
// list once per notice would keep the display thread busy for nothing.
constexpr Seconds WINDOW_READ_SPACING{0.25};

std::vector<WindowInfo> onScreenWindows(const ShareableContent& content) {
  std::vector<WindowInfo> list;
  for (const CaptureWindow& window : content.windows)
    if (window.onScreen) list.push_back({window.id, window.owner, window.layer});
  return list;
}

}  // namespace

WindowsWatch::WindowsWatch(Display& display, WindowLevel stageLevel, Callbacks callbacks)
    : display_(display),
      stageLevel_(stageLevel),
      callbacks_(std::move(callbacks)),
      screens_(display.connection(), display.extensions(), display.replies()),
      motion_(display.connection(), display.atoms(), display.replies(),
              [this](bool reduce) { callbacks_.reduceMotion(reduce); }) {
  // One event mask on the root for this client, so it is chosen here for every
  // part of the backend: the window list, the panel's stacking and the mirror
  // follow the root's children; the mirror follows the desktop's background.
  const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(display.get(), display.connection().root(), XCB_CW_EVENT_MASK, &events);
  events_ = display.onEvent([this](const xcb_generic_event_t& event) { handle(event); });
  screensChanged_ = screens_.onChanged([this] { callbacks_.screens(screens_.list()); });
  broken_ = display.onBroken([this] { screens_.connectionBroken(); });
  readWindows();
}

void WindowsWatch::handle(const xcb_generic_event_t& event) {
  // Of the root's children only: the mirror follows some windows inside them
  // on its own, which tells nothing of the list.
  if (structureNoticeOn(event) == display_.connection().root()) windowsChanged();
  screens_.handle(event);
  motion_.handle(event);
}

void WindowsWatch::windowsChanged() {
  if (nextRead_.pending()) return;
  TaskQueue& queue = display_.queue();
  const Seconds wait = std::max(Seconds{0}, lastRead_ + WINDOW_READ_SPACING - queue.now());
  nextRead_ = queue.postAfter(wait, [this] { readWindows(); });
}

void WindowsWatch::readWindows() {
  lastRead_ = display_.queue().now();
  const auto content = readContent(display_, screens_, stageLevel_);
  // A list that cannot be read is an empty one.
  callbacks_.windows(content ? onScreenWindows(*content) : std::vector<WindowInfo>{});
}

}  // namespace wrenmoor::x11
