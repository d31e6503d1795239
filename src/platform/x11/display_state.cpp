#include "platform/x11/display_state.h"

#include "base/thread_check.h"
#include "platform/x11/capture/screenshot.h"
#include "platform/x11/windows/content.h"

namespace wrenmoor::x11 {

DisplayState::DisplayState(Display& display, WindowsWatch::Callbacks news)
    : display_(display), windows_(display, OVERRIDE_REDIRECT_LEVEL, std::move(news)) {
  assertDisplayThread(display_.queue());
}

// The mirror goes first: it tells the panel, which must still be there.
DisplayState::~DisplayState() { mirror_.reset(); }

std::optional<xcb_window_t> DisplayState::createPanel(const PanelSettings& settings) {
  assertDisplayThread(display_.queue());
  // Points back to pixels at the scale the screens were reported with, so the
  // panel covers the output's CRTC exactly.
  const double scale = windows_.screens().scale();
  const PanelPlacement placement{toPixels(settings.frame, scale), {scale, settings.frame.standardized().height}};
  panel_ = PanelWindow::create(display_, placement, settings);
  if (!panel_) return std::nullopt;
  return panel_->id();
}

std::variant<ShareableContent, CaptureFailure> DisplayState::content() {
  assertDisplayThread(display_.queue());
  if (!display_.extensions().capture) return CaptureFailure::Unsupported;
  auto content = readContent(display_, windows_.screens(), OVERRIDE_REDIRECT_LEVEL);
  if (!content) return CaptureFailure::ConnectionLost;
  return std::move(*content);
}

std::optional<CaptureFailure> DisplayState::startMirror(std::uint64_t id, const MirrorSettings& settings,
                                                        StreamOutput& output, StreamDelegate& delegate) {
  assertDisplayThread(display_.queue());
  // A mirror that failed has told its stream so and waits only to be stopped.
  if (mirror_ && !mirror_->failed()) return CaptureFailure::Busy;
  mirror_.reset();
  const xcb_window_t panel = panel_ ? panel_->id() : XCB_NONE;
  SceneViewer* viewer = panel_ ? &panel_->painter() : nullptr;
  auto started = Mirror::start(display_, windows_.screens(), panel, settings, output, delegate, viewer);
  if (auto* failure = std::get_if<CaptureFailure>(&started)) return *failure;
  mirror_ = std::move(std::get<std::unique_ptr<Mirror>>(started));
  mirrorId_ = id;
  return std::nullopt;
}

void DisplayState::stopMirror(std::uint64_t id) {
  assertDisplayThread(display_.queue());
  if (mirrorOf(id)) mirror_.reset();
}

std::variant<SurfaceRef, CaptureFailure> DisplayState::screenshot(DisplayId output, PixelSize size, bool cursor) {
  assertDisplayThread(display_.queue());
  if (!display_.extensions().capture) return CaptureFailure::Unsupported;
  return takeScreenshot(display_, windows_.screens(), output, size, cursor);
}

}  // namespace wrenmoor::x11
