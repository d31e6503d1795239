#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/main_queue.h"
#include "platform/window_service.h"
#include "platform/x11/atoms.h"
#include "platform/x11/connection.h"
#include "platform/x11/event_listeners.h"
#include "platform/x11/extensions.h"
#include "platform/x11/panel.h"
#include "platform/x11/screens.h"

namespace wrenmoor::x11 {

// The level of the stage's panel, and of every override-redirect window: X has no
// levels, only windows the window manager stacks and windows it leaves alone.
inline constexpr WindowLevel OVERRIDE_REDIRECT_LEVEL = 1000;

// The window service on one X connection. Main thread only.
class X11WindowService final : public WindowService {
 public:
  // Selects the screen change notices; every argument outlives the service.
  // Panels schedule their repaints on `queue`.
  X11WindowService(const Connection& connection, const Atoms& atoms, const Extensions& extensions, MainQueue& queue);

  std::vector<ScreenInfo> screens() override;
  std::unique_ptr<Panel> createPanel(const PanelSettings& settings) override;
  // Read again only after the root's children changed.
  std::vector<WindowInfo> onScreenWindows() override;
  WindowLevel stageLevel() const override { return OVERRIDE_REDIRECT_LEVEL; }
  bool reduceMotion() override;
  void onScreensChanged(std::function<void()> changed) override;

  // Main thread. Passes the screen change notices among the connection's events
  // on, and every event to the panels.
  void handle(const xcb_generic_event_t& event);
  // Main thread. The screens are gone with the connection: tells the observers.
  void connectionBroken();
  // Main thread. Where panels made from now on ask for what lies below them.
  void setBelowSource(X11Panel::BelowSource below) { below_ = std::move(below); }

 private:
  const Connection& connection_;
  const Atoms& atoms_;
  const Extensions& extensions_;
  MainQueue& queue_;
  Screens screens_;
  EventListeners panelEvents_;
  X11Panel::BelowSource below_;
  std::optional<std::vector<WindowInfo>> windows_;  // the list as last read
  bool windowsChanged_ = false;                     // since it was read
};

}  // namespace wrenmoor::x11
