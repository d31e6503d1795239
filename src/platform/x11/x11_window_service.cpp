#include "platform/x11/x11_window_service.h"

#include "platform/x11/panel.h"
#include "platform/x11/window_list.h"
#include "platform/x11/xsettings.h"

namespace wrenmoor::x11 {

X11WindowService::X11WindowService(const Connection& connection, const Atoms& atoms, const Extensions& extensions,
                                   MainQueue& queue)
    : connection_(connection),
      atoms_(atoms),
      extensions_(extensions),
      queue_(queue),
      screens_(connection, extensions) {}

std::vector<ScreenInfo> X11WindowService::screens() { return screens_.read(); }

std::unique_ptr<Panel> X11WindowService::createPanel(const PanelSettings& settings) {
  // Points back to pixels at the scale the screens were reported with, so the
  // panel covers the output's CRTC exactly.
  const double scale = screens_.scale();
  const PanelPlacement placement{toPixels(settings.frame, scale), {scale, settings.frame.standardized().height}};
  return X11Panel::create(connection_, atoms_, queue_, panelEvents_, placement, settings);
}

std::vector<WindowInfo> X11WindowService::onScreenWindows() {
  return x11::onScreenWindows(connection_, atoms_, extensions_, OVERRIDE_REDIRECT_LEVEL);
}

bool X11WindowService::reduceMotion() { return x11::reduceMotion(connection_, atoms_); }

void X11WindowService::onScreensChanged(std::function<void()> changed) { screens_.onChanged(std::move(changed)); }

void X11WindowService::handle(const xcb_generic_event_t& event) {
  screens_.handle(event);
  panelEvents_.dispatch(event);
}

void X11WindowService::connectionBroken() { screens_.connectionBroken(); }

}  // namespace wrenmoor::x11
