#pragma once

#include <cstdint>
#include <memory>

#include "platform/capture_service.h"
#include "platform/companion/companion_link.h"

namespace wrenmoor::companion {

// The capture's error codes where a companion captures (beside X11's -1 to -6).
inline constexpr std::int64_t COMPANION_GONE = -7;     // the companion went away (disabled, restarted)
inline constexpr std::int64_t COMPANION_REFUSED = -8;  // it refused the request

// The capture service where the compositor's companion draws the picture:
// streams start and steer the companion's live mirror, frames are its
// notices, and frames and screenshots read back come as pixels in memory
// files. Its methods are called on the main thread; completions, frames and
// stop reports come from the bus thread.
class CompanionCapture final : public CaptureService {
 public:
  // `link` outlives the service and every stream it makes.
  explicit CompanionCapture(CompanionLink& link) : link_(link) {}

  void shareableContent(
      std::function<void(std::optional<ShareableContent>, std::optional<CaptureError>)> done) override;
  std::unique_ptr<Stream> createStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                       StreamDelegate& delegate) override;
  bool screenshotsAvailable() const override { return true; }
  void screenshot(const ContentFilter& filter, const StreamConfiguration& configuration,
                  std::function<void(SurfaceRef, std::optional<CaptureError>)> done) override;

 private:
  CompanionLink& link_;
};

}  // namespace wrenmoor::companion
