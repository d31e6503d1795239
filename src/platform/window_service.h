#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "base/ids.h"

namespace wrenmoor {

class Layer;

struct ScreenInfo {
  DisplayId display{};
  Rect frame;               // global, points
  double backingScale = 1;  // pixels per point as the platform reports it (may be < 1)
};

// One entry of the on-screen window list, front to back or back to front as the
// platform keeps it.
struct WindowInfo {
  WindowId number{};
  std::optional<pid_t> owner;
  WindowLevel level = 0;
};

// The overlay panel: borderless, never takes focus, not on screen until shown.
class Panel {
 public:
  virtual ~Panel() = default;
  // The number the window list and the capture service know the panel by.
  virtual WindowId number() const = 0;
  // Puts the panel on screen above everything at its level, without focus.
  virtual void orderFront() = 0;
  virtual void orderOut() = 0;
  // True: mouse events pass through to what lies below.
  virtual void setIgnoresMouseEvents(bool ignores) = 0;
  // The panel shows `root` and what it holds from now on; `root` outlives the panel.
  virtual void host(const Layer& root) = 0;
  // Something in the hosted tree changed: the panel repaints soon, and keeps
  // repainting at the display's rate while an animation runs. A panel that
  // draws nothing (a simulated one) has nothing to do.
  virtual void setNeedsDisplay() {}
  // What lies below may have changed since the panel was shown: a panel that
  // paints it itself (where nothing blends it with the screen) takes it again,
  // as it is now, soon. Others have nothing to do.
  virtual void refreshBackdrop() {}
  // Only `parts` (in its contents' pixels) of `layer`'s contents changed: a
  // panel may draw just those again. By default, anything changed.
  virtual void setNeedsDisplay(const Layer& layer, const std::vector<Rect>& parts) {
    (void)layer;
    (void)parts;
    setNeedsDisplay();
  }
};

struct PanelSettings {
  Rect frame;  // global, points
  WindowLevel level = 0;
  std::string title;
  bool ignoresMouseEvents = true;
};

class WindowService {
 public:
  virtual ~WindowService() = default;
  // The screens in the platform's order.
  virtual std::vector<ScreenInfo> screens() = 0;
  // Creates the panel unmapped. Returns null, with a reason on stderr, when it
  // cannot be made.
  virtual std::unique_ptr<Panel> createPanel(const PanelSettings& settings) = 0;
  // Windows on screen now.
  virtual std::vector<WindowInfo> onScreenWindows() = 0;
  // The level the stage's panel sits at; windows at or above it sit over everything.
  virtual WindowLevel stageLevel() const = 0;
  // The user's wish for less motion, read now.
  virtual bool reduceMotion() = 0;
  // Main thread. `changed` runs on the main thread after each change of the
  // screens (and when the screens can no longer be read at all).
  virtual void onScreensChanged(std::function<void()> changed) = 0;
};

}  // namespace wrenmoor
