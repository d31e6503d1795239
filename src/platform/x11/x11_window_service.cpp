#include "platform/x11/x11_window_service.h"

#include <algorithm>

#include "platform/x11/panel.h"
#include "platform/x11/window_list.h"

namespace wrenmoor::x11 {
namespace {

// A window gliding across the screen sends a notice every frame: reading the
// list once per notice would keep the capture thread busy for nothing.
constexpr Seconds WINDOW_READ_SPACING{0.25};

}  // namespace

X11WindowService::X11WindowService(const Connection& connection, const Atoms& atoms, const Extensions& extensions,
                                   MainQueue& queue, PendingReplies& replies)
    : connection_(connection),
      atoms_(atoms),
      extensions_(extensions),
      queue_(queue),
      screens_(connection, extensions, replies),
      replies_(replies),
      motion_(connection, atoms, replies) {
  // Told of every change of the root's children, to know when the window list is stale.
  const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection.get(), connection.root(), XCB_CW_EVENT_MASK, &events);
}

std::vector<ScreenInfo> X11WindowService::screens() { return screens_.list(); }

std::unique_ptr<Panel> X11WindowService::createPanel(const PanelSettings& settings) {
  // Points back to pixels at the scale the screens were reported with, so the
  // panel covers the output's CRTC exactly.
  const double scale = screens_.scale();
  const PanelPlacement placement{toPixels(settings.frame, scale), {scale, settings.frame.standardized().height}};
  auto panel = X11Panel::create(connection_, atoms_, queue_, panelEvents_, replies_, placement, settings);
  if (panel) panel->setBelowSource(below_);
  return panel;
}

std::vector<WindowInfo> X11WindowService::onScreenWindows() { return windows_; }

void X11WindowService::setWindowSource(WindowSource source) {
  windowSource_ = std::move(source);
  windowsChanged();
}

void X11WindowService::windowsChanged() {
  windowsStale_ = true;
  // A read under way is followed by another once it is done.
  if (!windowSource_ || readingWindows_ || nextRead_.pending()) return;
  const Seconds wait = std::max(Seconds{0}, lastRead_ + WINDOW_READ_SPACING - queue_.now());
  nextRead_ = queue_.postAfter(wait, [this] { readWindows(); });
}

void X11WindowService::readWindows() {
  windowsStale_ = false;
  readingWindows_ = true;
  lastRead_ = queue_.now();
  MainQueue& queue = queue_;
  // Any thread: only hands the list over.
  windowSource_([&queue, alive = std::weak_ptr<int>(alive_), this](std::vector<WindowInfo> list) {
    queue.post([alive, this, list = std::move(list)]() mutable {
      if (alive.expired()) return;
      windows_ = std::move(list);
      readingWindows_ = false;
      if (windowsStale_) windowsChanged();
    });
  });
}

void X11WindowService::onScreensChanged(std::function<void()> changed) { screens_.onChanged(std::move(changed)); }

void X11WindowService::handle(const xcb_generic_event_t& event) {
  switch (event.response_type & 0x7f) {
    case XCB_CREATE_NOTIFY:
    case XCB_DESTROY_NOTIFY:
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_CONFIGURE_NOTIFY:
    case XCB_REPARENT_NOTIFY:
    case XCB_CIRCULATE_NOTIFY:
    case XCB_GRAVITY_NOTIFY:
      windowsChanged();
      break;
    default:
      break;
  }
  screens_.handle(event);
  motion_.handle(event);
  panelEvents_.dispatch(event);
}

void X11WindowService::connectionBroken() { screens_.connectionBroken(); }

}  // namespace wrenmoor::x11
