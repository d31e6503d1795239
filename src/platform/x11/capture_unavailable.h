#pragma once

#include "platform/capture_service.h"
#include "platform/main_queue.h"

namespace wrenmoor::x11 {

// The error code of every answer while the X11 capture is not built.
inline constexpr std::int64_t CAPTURE_UNAVAILABLE = -1;

// A capture service that says truthfully that it cannot capture: no content, no
// stream, no screenshots.
class CaptureUnavailable final : public CaptureService {
 public:
  // Answers on `queue`, after the caller has returned.
  explicit CaptureUnavailable(MainQueue& queue) : queue_(queue) {}

  // Calls back once with no content and the error CAPTURE_UNAVAILABLE.
  void shareableContent(
      std::function<void(std::optional<ShareableContent>, std::optional<CaptureError>)> done) override;
  // Gives nothing.
  std::unique_ptr<Stream> createStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                       StreamDelegate& delegate) override;
  bool screenshotsAvailable() const override { return false; }
  // Calls back once with no image and the error CAPTURE_UNAVAILABLE.
  void screenshot(const ContentFilter& filter, const StreamConfiguration& configuration,
                  std::function<void(SurfaceRef, std::optional<CaptureError>)> done) override;

 private:
  MainQueue& queue_;
};

}  // namespace wrenmoor::x11
