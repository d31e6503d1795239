#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/capture_service.h"

namespace wrenmoor {

enum class SimRequest { Content, Start, Stop, Update, Screenshot };

// The answers a test scripts for requests answered at once (`atOnce`); every
// other request is held until the test answers it itself.
struct SimCaptureScript {
  std::set<SimRequest> atOnce;
  std::optional<ShareableContent> content;
  std::optional<CaptureError> contentError;
  std::optional<CaptureError> addOutputError;  // addOutput always answers inside the call
  std::optional<CaptureError> startError;
  std::optional<CaptureError> stopError;
  std::optional<CaptureError> updateError;
  bool screenshotsAvailable = true;
  SurfaceRef screenshot;
  std::optional<CaptureError> screenshotError;
};

// One stream as the service saw it, and the test's controls over it. It
// outlives the stream object. Everything runs on the test's thread, which also
// stands for the service's completion and delivery threads.
class SimStream {
 public:
  SimStream(const SimCaptureScript& script, const ContentFilter& filter, const StreamConfiguration& configuration,
            StreamDelegate& delegate);

  const ContentFilter& filter() const { return filter_; }                      // at creation
  const StreamConfiguration& configuration() const { return configuration_; }  // at creation
  const std::vector<ContentFilter>& filterUpdates() const { return filterUpdates_; }
  const std::vector<StreamConfiguration>& configurationUpdates() const { return configurationUpdates_; }
  int addOutputCalls() const { return addOutputCalls_; }
  // The output the stream took last, or null.
  StreamOutput* output() const { return output_; }
  int startCalls() const { return startCalls_; }
  int stopCalls() const { return stopCalls_; }
  bool destroyed() const { return destroyed_; }

  // Runs the oldest held start completion with `error`; false when none is held.
  bool completeStart(std::optional<CaptureError> error = std::nullopt);
  // Runs the oldest held stop completion with `error`; false when none is held.
  bool completeStop(std::optional<CaptureError> error = std::nullopt);
  // Runs every held update completion, oldest first, with `error`; gives how many ran.
  std::size_t completeUpdates(std::optional<CaptureError> error = std::nullopt);
  // Hands `sample` to the output on the calling thread (the delivery thread),
  // even after stop or destruction, as a late delivery would; false without output.
  bool deliver(Sample sample);
  // Tells the delegate that the stream stopped with `error`.
  void reportStop(CaptureError error);

  // Called by the stream object the service handed out.
  std::optional<CaptureError> addOutput(StreamOutput& output);
  void start(Completion done);
  void stop(Completion done);
  void update(const StreamConfiguration& configuration, Completion done);
  void update(const ContentFilter& filter, Completion done);
  void markDestroyed() { destroyed_ = true; }

 private:
  // Runs `done` now when the script says so, else holds it in `held`.
  void answerOrHold(SimRequest kind, const std::optional<CaptureError>& error, Completion done,
                    std::deque<Completion>& held);

  const SimCaptureScript& script_;
  StreamDelegate& delegate_;
  ContentFilter filter_;
  StreamConfiguration configuration_;
  std::vector<ContentFilter> filterUpdates_;
  std::vector<StreamConfiguration> configurationUpdates_;
  int addOutputCalls_ = 0;
  StreamOutput* output_ = nullptr;
  int startCalls_ = 0;
  int stopCalls_ = 0;
  bool destroyed_ = false;
  std::deque<Completion> heldStarts_;
  std::deque<Completion> heldStops_;
  std::deque<Completion> heldUpdates_;
};

// The capture service as a test scripts it. Test's thread only (it stands for
// the main thread and for the service's own threads).
class SimCapture final : public CaptureService {
 public:
  using ContentDone = std::function<void(std::optional<ShareableContent>, std::optional<CaptureError>)>;
  using ScreenshotDone = std::function<void(SurfaceRef, std::optional<CaptureError>)>;
  struct ScreenshotRequest {
    ContentFilter filter;
    StreamConfiguration configuration;
  };

  // Answers at once run inside the call, as if the service's thread had answered
  // before the call returned.
  void shareableContent(ContentDone done) override;
  std::unique_ptr<Stream> createStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                       StreamDelegate& delegate) override;
  bool screenshotsAvailable() const override;
  void screenshot(const ContentFilter& filter, const StreamConfiguration& configuration, ScreenshotDone done) override;

  // What answers at once give; change it before the request comes.
  SimCaptureScript& script() { return script_; }

  // Answers the oldest held content request; false when none is held.
  bool answerContent(std::optional<ShareableContent> content, std::optional<CaptureError> error = std::nullopt);
  std::size_t contentRequests() const { return contentRequests_; }
  std::size_t heldContentRequests() const { return heldContent_.size(); }

  // Answers the oldest held screenshot request; false when none is held.
  bool answerScreenshot(SurfaceRef image, std::optional<CaptureError> error = std::nullopt);
  const std::vector<ScreenshotRequest>& screenshotRequests() const { return screenshotRequests_; }

  // The streams made so far, oldest first.
  std::size_t streamsMade() const { return streams_.size(); }
  // The stream made `index`-th; throws std::out_of_range when there is none.
  SimStream& stream(std::size_t index) { return *streams_.at(index); }
  // The latest stream made, or null.
  SimStream* latestStream() { return streams_.empty() ? nullptr : streams_.back().get(); }

 private:
  SimCaptureScript script_;
  std::size_t contentRequests_ = 0;
  std::deque<ContentDone> heldContent_;
  std::vector<ScreenshotRequest> screenshotRequests_;
  std::deque<ScreenshotDone> heldScreenshots_;
  std::vector<std::shared_ptr<SimStream>> streams_;
};

}  // namespace wrenmoor
