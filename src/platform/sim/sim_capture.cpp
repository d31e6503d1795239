/*
 * Plays the capture service for tests: a request is counted or stored, then either answered inside
 * the call from the script or queued until the test answers it. A stream comes in two halves. The
 * caller owns a thin object that forwards its calls, while the state behind it is shared with the
 * service's list, so a test can inspect and drive it after the caller has dropped its half.
 * Nothing here locks, so requests and answers must come from one thread.
 */
#include "platform/sim/sim_capture.h"

#include <utility>

namespace wrenmoor {
namespace {

// Takes the oldest of `held` out before running it: running may add more.
template <typename F>
std::optional<F> takeOldest(std::deque<F>& held) {
  if (held.empty()) return std::nullopt;
  F oldest = std::move(held.front());
  held.pop_front();
  return oldest;
}

class SimStreamObject final : public Stream {
 public:
  explicit SimStreamObject(std::shared_ptr<SimStream> state) : state_(std::move(state)) {}
  // Only sets a flag: held completions stay queued, and the test can still run them after the
  // stream object is gone.
  ~SimStreamObject() override { state_->markDestroyed(); }
  SimStreamObject(const SimStreamObject&) = delete;
  SimStreamObject& operator=(const SimStreamObject&) = delete;

  std::optional<CaptureError> addOutput(StreamOutput& output) override { return state_->addOutput(output); }
  void start(Completion done) override { state_->start(std::move(done)); }
  void stop(Completion done) override { state_->stop(std::move(done)); }
  void updateConfiguration(const StreamConfiguration& configuration, Completion done) override {
    state_->update(configuration, std::move(done));
  }
  void updateFilter(const ContentFilter& filter, Completion done) override { state_->update(filter, std::move(done)); }

 private:
  std::shared_ptr<SimStream> state_;
};

}  // namespace

// The script is kept by reference, so changes made to it after creation count for later requests
// on this stream. The script and the delegate must outlive these calls.
SimStream::SimStream(const SimCaptureScript& script, const ContentFilter& filter,
                     const StreamConfiguration& configuration, StreamDelegate& delegate)
    : script_(script), delegate_(delegate), filter_(filter), configuration_(configuration) {}

bool SimStream::completeStart(std::optional<CaptureError> error) {
  auto done = takeOldest(heldStarts_);
  if (done) (*done)(error);
  return done.has_value();
}

bool SimStream::completeStop(std::optional<CaptureError> error) {
  auto done = takeOldest(heldStops_);
  if (done) (*done)(error);
  return done.has_value();
}

std::size_t SimStream::completeUpdates(std::optional<CaptureError> error) {
  std::size_t ran = 0;
  // The queue is read afresh each round, so an update that a completion requests and that is held
  // runs in this same call: two held, with the first adding one, gives 3.
  while (auto done = takeOldest(heldUpdates_)) {
    (*done)(error);
    ++ran;
  }
  return ran;
}

bool SimStream::deliver(Sample sample) {
  if (!output_) return false;
  output_->didOutput(std::move(sample));
  return true;
}

void SimStream::reportStop(CaptureError error) { delegate_.didStop(error); }

std::optional<CaptureError> SimStream::addOutput(StreamOutput& output) {
  ++addOutputCalls_;
  // A refused output leaves the one taken before in place, and the call still counts.
  if (script_.addOutputError) return script_.addOutputError;
  output_ = &output;
  return std::nullopt;
}

void SimStream::start(Completion done) {
  ++startCalls_;
  answerOrHold(SimRequest::Start, script_.startError, std::move(done), heldStarts_);
}

void SimStream::stop(Completion done) {
  ++stopCalls_;
  answerOrHold(SimRequest::Stop, script_.stopError, std::move(done), heldStops_);
}

void SimStream::update(const StreamConfiguration& configuration, Completion done) {
  // Recorded before the answer, so a failed update is listed too, while configuration() keeps its
  // value from creation. Both kinds of update share one queue, so they complete in the order
  // requested.
  configurationUpdates_.push_back(configuration);
  answerOrHold(SimRequest::Update, script_.updateError, std::move(done), heldUpdates_);
}

void SimStream::update(const ContentFilter& filter, Completion done) {
  filterUpdates_.push_back(filter);
  answerOrHold(SimRequest::Update, script_.updateError, std::move(done), heldUpdates_);
}

void SimStream::answerOrHold(SimRequest kind, const std::optional<CaptureError>& error, Completion done,
                             std::deque<Completion>& held) {
  // The scripted error is used only here; a held completion gets the error the test passes later.
  // With Start in atOnce, start() runs its completion before returning and leaves nothing for
  // completeStart(), which then gives false if no earlier start is held.
  if (script_.atOnce.contains(kind))
    done(error);
  else
    held.push_back(std::move(done));
}

void SimCapture::shareableContent(ContentDone done) {
  ++contentRequests_;
  if (script_.atOnce.contains(SimRequest::Content))
    done(script_.content, script_.contentError);
  else
    heldContent_.push_back(std::move(done));
}

std::unique_ptr<Stream> SimCapture::createStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                                 StreamDelegate& delegate) {
  auto state = std::make_shared<SimStream>(script_, filter, configuration, delegate);
  // The list takes its copy before the move below empties `state`.
  streams_.push_back(state);
  return std::make_unique<SimStreamObject>(std::move(state));
}

bool SimCapture::screenshotsAvailable() const { return script_.screenshotsAvailable; }

void SimCapture::screenshot(const ContentFilter& filter, const StreamConfiguration& configuration,
                            ScreenshotDone done) {
  screenshotRequests_.push_back({filter, configuration});
  if (script_.atOnce.contains(SimRequest::Screenshot))
    done(script_.screenshot, script_.screenshotError);
  else
    heldScreenshots_.push_back(std::move(done));
}

bool SimCapture::answerContent(std::optional<ShareableContent> content, std::optional<CaptureError> error) {
  auto done = takeOldest(heldContent_);
  if (done) (*done)(std::move(content), error);
  return done.has_value();
}

bool SimCapture::answerScreenshot(SurfaceRef image, std::optional<CaptureError> error) {
  auto done = takeOldest(heldScreenshots_);
  if (done) (*done)(std::move(image), error);
  return done.has_value();
}

}  // namespace wrenmoor
