#include "platform/x11/x11_window_service.h"

#include "platform/x11/panel.h"
#include "platform/x11/window_list.h"
#include "platform/x11/xsettings.h"

namespace wrenmoor::x11 {

X11WindowService::X11WindowService(const Connection& connection, const Atoms& atoms, const Extensions& extensions,
                                   MainQueue& queue)
    : connection_(connection), atoms_(atoms), extensions_(extensions), queue_(queue), screens_(connection, extensions) {
  // Told of every change of the root's children, to know when the window list is stale.
  const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection.get(), connection.root(), XCB_CW_EVENT_MASK, &events);
}

std::vector<ScreenInfo> X11WindowService::screens() { return screens_.read(); }

std::unique_ptr<Panel> X11WindowService::createPanel(const PanelSettings& settings) {
  // Points back to pixels at the scale the screens were reported with, so the
  // panel covers the output's CRTC exactly.
  const double scale = screens_.scale();
  const PanelPlacement placement{toPixels(settings.frame, scale), {scale, settings.frame.standardized().height}};
  auto panel = X11Panel::create(connection_, atoms_, queue_, panelEvents_, placement, settings);
  if (panel) panel->setBelowSource(below_);
  return panel;
}

std::vector<WindowInfo> X11WindowService::onScreenWindows() {
  // The list changes only with the root's children, which announce it: asking
  // again on a still screen would cost a round trip per window every time.
  if (!windows_ || windowsChanged_) {
    windowsChanged_ = false;
    windows_ = x11::onScreenWindows(connection_, atoms_, extensions_, OVERRIDE_REDIRECT_LEVEL);
  }
  return *windows_;
}

bool X11WindowService::reduceMotion() { return x11::reduceMotion(connection_, atoms_); }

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
      windowsChanged_ = true;
      break;
    default:
      break;
  }
  screens_.handle(event);
  panelEvents_.dispatch(event);
}

void X11WindowService::connectionBroken() { screens_.connectionBroken(); }

}  // namespace wrenmoor::x11
