#pragma once

#include <memory>

#include "platform/capture_service.h"
#include "platform/x11/display_state.h"

namespace wrenmoor::x11 {

// The capture service on X11: each request is carried out on the display
// thread (see Mirror); completions, frames and stop reports come from there.
// Its methods are called on the main thread.
class X11Capture final : public CaptureService {
 public:
  // Hands its work to `state` on `display`'s thread; both outlive it and
  // every stream it makes.
  X11Capture(Display& display, DisplayState& state) : display_(display), state_(state) {}

  // Fails with Unsupported when the server lacks what capture needs,
  // ConnectionLost when the connection broke.
  void shareableContent(
      std::function<void(std::optional<ShareableContent>, std::optional<CaptureError>)> done) override;
  std::unique_ptr<Stream> createStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                       StreamDelegate& delegate) override;
  bool screenshotsAvailable() const override { return true; }
  void screenshot(const ContentFilter& filter, const StreamConfiguration& configuration,
                  std::function<void(SurfaceRef, std::optional<CaptureError>)> done) override;

 private:
  Display& display_;
  DisplayState& state_;
  std::uint64_t streamsMade_ = 0;
};

}  // namespace wrenmoor::x11
