#pragma once

#include <functional>
#include <vector>

#include "base/subscription.h"
#include "platform/window_service.h"
#include "platform/x11/display/display.h"
#include "platform/x11/windows/screens.h"
#include "platform/x11/windows/xsettings.h"

namespace wrenmoor::x11 {

// What the window service tells the main thread, kept current on the display
// thread: the screens, the windows on screen and the wish for less motion.
// Display thread only; each callback runs there, with what is new.
class WindowsWatch {
 public:
  struct Callbacks {
    std::function<void(std::vector<ScreenInfo>)> screens;  // after a change, and when they cannot be read
    std::function<void(std::vector<WindowInfo>)> windows;  // after the root's children changed
    std::function<void(bool)> reduceMotion;
  };

  // Selects the root's events for the whole backend (its children's
  // structure, its properties) and starts following RandR and XSETTINGS.
  // Windows are listed with `stageLevel` for override-redirect ones.
  WindowsWatch(Display& display, WindowLevel stageLevel, Callbacks callbacks);
  ~WindowsWatch() { nextRead_.cancel(); }
  WindowsWatch(const WindowsWatch&) = delete;
  WindowsWatch& operator=(const WindowsWatch&) = delete;

  // For start-up: waits until the first reading of the screens and settings is in.
  void settle() { display_.replies().settle(); }
  const Screens& screens() const { return screens_; }
  bool reduceMotion() const { return motion_.reduceMotion(); }

 private:
  void handle(const xcb_generic_event_t& event);
  void windowsChanged();
  void readWindows();

  Display& display_;
  const WindowLevel stageLevel_;
  Callbacks callbacks_;
  Screens screens_;
  ReduceMotionSetting motion_;
  Cancellable nextRead_;  // a read held back to keep them apart
  TimePoint lastRead_{};  // when the latest read was made
  Subscription events_;
  Subscription screensChanged_;
  Subscription broken_;
};

}  // namespace wrenmoor::x11
