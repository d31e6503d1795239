/*
 * Answers content and screenshot requests with an error posted to the queue, and stream requests
 * with a null pointer straight away.
 */
#include "platform/x11/capture_unavailable.h"

namespace wrenmoor::x11 {

void CaptureUnavailable::shareableContent(
    std::function<void(std::optional<ShareableContent>, std::optional<CaptureError>)> done) {
  // `done` is moved into the task, as the parameter itself no longer exists when the queue runs
  // it.
  queue_.post([done = std::move(done)] { done(std::nullopt, CaptureError{CAPTURE_UNAVAILABLE}); });
}

std::unique_ptr<Stream> CaptureUnavailable::createStream(const ContentFilter&, const StreamConfiguration&,
                                                         StreamDelegate&) {
  // There is no error to go with this, so a caller has to test the pointer before using it.
  return nullptr;
}

void CaptureUnavailable::screenshot(const ContentFilter&, const StreamConfiguration&,
                                    std::function<void(SurfaceRef, std::optional<CaptureError>)> done) {
  queue_.post([done = std::move(done)] { done(nullptr, CaptureError{CAPTURE_UNAVAILABLE}); });
}

}  // namespace wrenmoor::x11
