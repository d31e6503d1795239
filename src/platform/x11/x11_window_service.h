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
#include "platform/x11/pending_replies.h"
#include "platform/x11/screens.h"
#include "platform/x11/xsettings.h"

namespace wrenmoor::x11 {

// The level of the stage's panel, and of every override-redirect window: X has no
// levels, only windows the window manager stacks and windows it leaves alone.
inline constexpr WindowLevel OVERRIDE_REDIRECT_LEVEL = 1000;

// The window service on one X connection. Main thread only.
class X11WindowService final : public WindowService {
 public:
  // Selects the screen change notices; every argument outlives the service.
  // Panels schedule their repaints on `queue`; answers the service does not
  // wait for come through `replies`.
  X11WindowService(const Connection& connection, const Atoms& atoms, const Extensions& extensions, MainQueue& queue,
                   PendingReplies& replies);

  // As last read after a change notice: never waits for the server.
  std::vector<ScreenInfo> screens() override;
  std::unique_ptr<Panel> createPanel(const PanelSettings& settings) override;
  // The list as last read, never waited for: it is read again, away from the
  // main thread, after the root's children changed. Empty until the first read.
  std::vector<WindowInfo> onScreenWindows() override;
  WindowLevel stageLevel() const override { return OVERRIDE_REDIRECT_LEVEL; }
  // As the settings manager last said: never waits for the server.
  bool reduceMotion() override { return motion_.reduceMotion(); }
  void onScreensChanged(std::function<void()> changed) override;

  // Main thread. Passes the screen change notices among the connection's events
  // on, and every event to the panels.
  void handle(const xcb_generic_event_t& event);
  // Main thread. The screens are gone with the connection: tells the observers.
  void connectionBroken();
  // Main thread. Where panels made from now on ask for what lies below them.
  void setBelowSource(X11Panel::BelowSource below) { below_ = std::move(below); }
  // Where the window list is read: a source that calls back once, on any
  // thread, with the windows on screen. Main thread; reads the list at once.
  using WindowSource = std::function<void(std::function<void(std::vector<WindowInfo>)>)>;
  void setWindowSource(WindowSource source);

 private:
  const Connection& connection_;
  const Atoms& atoms_;
  const Extensions& extensions_;
  MainQueue& queue_;
  Screens screens_;
  PendingReplies& replies_;
  ReduceMotionSetting motion_;
  EventListeners panelEvents_;
  X11Panel::BelowSource below_;

  void windowsChanged();
  void readWindows();

  WindowSource windowSource_;
  std::vector<WindowInfo> windows_;                        // the list as last read
  bool windowsStale_ = false;                              // the root's children changed since the read began
  bool readingWindows_ = false;                            // a read is under way
  Cancellable nextRead_;                                   // a read held back to keep them apart
  TimePoint lastRead_{};                                   // when the latest read began
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // for answers that outlive the service
};

}  // namespace wrenmoor::x11
