#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "base/thread_check.h"
#include "platform/capture_service.h"
#include "platform/window_service.h"
#include "platform/x11/capture/mirror.h"
#include "platform/x11/display/display.h"
#include "platform/x11/panel/panel_window.h"
#include "platform/x11/windows/windows_watch.h"

namespace wrenmoor::x11 {

// The level of the stage's panel, and of every override-redirect window: X has no
// levels, only windows the window manager stacks and windows it leaves alone.
inline constexpr WindowLevel OVERRIDE_REDIRECT_LEVEL = 1000;

// The X11 backend's state on the display thread: the window list, screens and
// settings, the panel, and the one mirror that runs. The services the main
// thread calls hand their work to it there. Display thread only.
class DisplayState {
 public:
  // Starts following the screens, settings and windows; `news` runs on the
  // display thread with each change (and should post it on).
  DisplayState(Display& display, WindowsWatch::Callbacks news);
  ~DisplayState();
  DisplayState(const DisplayState&) = delete;
  DisplayState& operator=(const DisplayState&) = delete;

  Display& display() { return display_; }
  WindowsWatch& windows() {
    assertDisplayThread(display_.queue());
    return windows_;
  }

  // Creates the panel (unmapped) over `settings.frame`; its window, or nothing
  // with a reason on stderr. One panel a process.
  std::optional<xcb_window_t> createPanel(const PanelSettings& settings);
  // The panel, once made.
  PanelWindow* panel() {
    assertDisplayThread(display_.queue());
    return panel_.get();
  }

  // What can be captured now; nothing when the server lacks what capture
  // needs or the connection broke.
  std::variant<ShareableContent, CaptureFailure> content();
  // Runs a mirror for stream `id`, which then owns the capture until
  // `stopMirror` or its failure (told to `delegate`).
  std::optional<CaptureFailure> startMirror(std::uint64_t id, const MirrorSettings& settings, StreamOutput& output,
                                            StreamDelegate& delegate);
  // The mirror of stream `id`, or null when another runs or none.
  Mirror* mirrorOf(std::uint64_t id) {
    assertDisplayThread(display_.queue());
    return mirror_ && mirrorId_ == id ? mirror_.get() : nullptr;
  }
  // Ends stream `id`'s mirror, if it runs, without telling its delegate.
  void stopMirror(std::uint64_t id);
  // The whole of `output` as the screen shows it now, at `size`.
  std::variant<SurfaceRef, CaptureFailure> screenshot(DisplayId output, PixelSize size, bool cursor);

 private:
  Display& display_;
  WindowsWatch windows_;
  std::unique_ptr<PanelWindow> panel_;
  std::unique_ptr<Mirror> mirror_;
  std::uint64_t mirrorId_ = 0;
};

}  // namespace wrenmoor::x11
