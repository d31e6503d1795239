#pragma once

#include <memory>

#include "platform/capture_service.h"
#include "platform/x11/capture/capture_thread.h"

namespace wrenmoor::x11 {

// The capture service on X11: Composite, DAMAGE and RENDER on a thread of its
// own with a connection of its own (see Mirror). Content, stream requests and
// screenshots are carried out on that thread, and their completions, frames
// and stop notices come from it. Its methods are called on the main thread.
class X11Capture final : public CaptureService {
 public:
  // Starts the capture thread; its connection opens at the first request.
  // Frames are read back for snapshots through `reader`, on the main thread.
  // Override-redirect windows are listed at `stageLevel`. Gives nothing when
  // the thread cannot be started.
  static std::unique_ptr<X11Capture> create(FrameReader reader, WindowLevel stageLevel);

  // Fails with CAPTURE_UNSUPPORTED when the server lacks what capture needs,
  // CAPTURE_CONNECTION_LOST when the capture connection broke.
  void shareableContent(
      std::function<void(std::optional<ShareableContent>, std::optional<CaptureError>)> done) override;
  // Its start fails with CAPTURE_XWAYLAND when the server is Xwayland.
  std::unique_ptr<Stream> createStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                       StreamDelegate& delegate) override;
  bool screenshotsAvailable() const override { return true; }
  void screenshot(const ContentFilter& filter, const StreamConfiguration& configuration,
                  std::function<void(SurfaceRef, std::optional<CaptureError>)> done) override;

  // What the screen shows under `window` now: the captured output with every
  // window drawn but that one, complete on the server. `done` runs once, on the
  // capture thread, with nothing when no stream runs. Main thread.
  void composeBelow(xcb_window_t window, std::function<void(SurfaceRef)> done);

 private:
  X11Capture(std::unique_ptr<CaptureThread> thread, WindowLevel stageLevel)
      : thread_(std::move(thread)), stageLevel_(stageLevel) {}

  std::unique_ptr<CaptureThread> thread_;
  const WindowLevel stageLevel_;
  std::uint64_t streamsMade_ = 0;
};

}  // namespace wrenmoor::x11
