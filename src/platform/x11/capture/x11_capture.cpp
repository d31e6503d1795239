/*
 * Turns calls made on the main thread into tasks for the capture thread, which alone touches the
 * connection and the mirrors. A stream is little more than an id: each of its tasks carries that
 * id and has the thread start, stop or look up the mirror that goes by it. Completions are called
 * from inside the tasks, so they run on the capture thread even when a request fails at once.
 * Tasks capture copies of what they need, or references to the thread, output and delegate, and
 * never the stream or service itself.
 */
#include "platform/x11/capture/x11_capture.h"

#include "host/diagnostics.h"
#include "platform/x11/capture/capture_errors.h"
#include "platform/x11/capture/content.h"
#include "platform/x11/capture/screenshot.h"
#include "platform/x11/xwayland.h"

namespace wrenmoor::x11 {
namespace {

// Only the output, size, interval, queue depth and excluded windows are carried over; other fields
// of the configuration, such as showsCursor, do not reach the mirror.
MirrorSettings settingsOf(const ContentFilter& filter, const StreamConfiguration& configuration) {
  MirrorSettings settings;
  settings.output = raw(filter.display.id);
  settings.size = configuration.size;
  settings.minimumInterval = configuration.minimumFrameInterval;
  settings.queueDepth = configuration.queueDepth;
  for (WindowId id : filter.excluded) settings.excluded.insert(raw(id));
  return settings;
}

// A stream's requests, each carried out on the capture thread.
class X11Stream final : public Stream {
 public:
  X11Stream(CaptureThread& thread, std::uint64_t id, MirrorSettings settings, StreamDelegate& delegate)
      : thread_(thread), id_(id), settings_(std::move(settings)), delegate_(delegate) {}
  // Ends the mirror if it still runs; nothing is told of it.
  ~X11Stream() override {
    // The stream is gone by the time this runs, so the task holds the id and the thread, not
    // `this`. The thread must therefore outlive its streams.
    thread_.post([&thread = thread_, id = id_] { thread.stopMirror(id); });
  }

  std::optional<CaptureError> addOutput(StreamOutput& output) override {
    // A stream feeds a single output, and a second one is turned away without replacing the first.
    if (output_ != nullptr) return CaptureError{CAPTURE_BUSY};
    output_ = &output;
    return std::nullopt;
  }

  void start(Completion done) override {
    if (output_ == nullptr) {
      // Posted although the answer is known already, so that `done` is called on the capture
      // thread as in every other case.
      thread_.post([done = std::move(done)] { done(CaptureError{CAPTURE_REFUSED}); });
      return;
    }
    // The output and the delegate are captured by reference, so both must still exist when the
    // task runs; the settings are copied.
    thread_.post([&thread = thread_, id = id_, settings = settings_, &output = *output_, &delegate = delegate_,
                  done = std::move(done)] {
      // Xwayland would give a mirror of its X clients alone, with every Wayland
      // window black and hidden under the panel: no mirror at all is better.
      const CaptureConnection* connection = thread.connection();
      // A missing connection is not answered here: it skips the check and is left to `startMirror`
      // to report.
      if (connection != nullptr && isXwayland(readXwaylandSigns(connection->get(), connection->root()))) {
        diagnose("cannot capture: the X server is Xwayland, and Wayland windows cannot be seen from X");
        done(CaptureError{CAPTURE_XWAYLAND});
        return;
      }
      const auto error = thread.startMirror(id, settings, output, delegate);
      done(error ? std::optional<CaptureError>(CaptureError{*error}) : std::nullopt);
    });
  }

  void stop(Completion done) override {
    thread_.post([&thread = thread_, id = id_, done = std::move(done)] {
      thread.stopMirror(id);
      // Stopping reports success whether or not a mirror was running under this id.
      done(std::nullopt);
    });
  }

  void updateConfiguration(const StreamConfiguration& configuration, Completion done) override {
    thread_.post([&thread = thread_, id = id_, configuration, done = std::move(done)] {
      Mirror* mirror = thread.mirrorOf(id);
      // The change goes to the running mirror alone. `settings_` stays as it was at creation, so a
      // later `start` would begin from those values.
      if (mirror) mirror->configure(configuration.size, configuration.minimumFrameInterval, configuration.queueDepth);
      done(mirror ? std::nullopt : std::optional<CaptureError>(CaptureError{CAPTURE_REFUSED}));
    });
  }

  void updateFilter(const ContentFilter& filter, Completion done) override {
    // Built before posting, because `filter` is the caller's and may be gone when the task runs.
    std::set<xcb_window_t> excluded;
    for (WindowId id : filter.excluded) excluded.insert(raw(id));
    // `mutable` lets the task move its captured set into the mirror instead of copying it.
    thread_.post([&thread = thread_, id = id_, excluded = std::move(excluded), done = std::move(done)]() mutable {
      Mirror* mirror = thread.mirrorOf(id);
      if (mirror) mirror->filter(std::move(excluded));
      done(mirror ? std::nullopt : std::optional<CaptureError>(CaptureError{CAPTURE_REFUSED}));
    });
  }

 private:
  CaptureThread& thread_;
  const std::uint64_t id_;
  const MirrorSettings settings_;
  StreamDelegate& delegate_;
  StreamOutput* output_ = nullptr;
};

}  // namespace

std::unique_ptr<X11Capture> X11Capture::create(FrameReader reader, WindowLevel stageLevel) {
  auto thread = CaptureThread::start(reader);
  if (!thread) return nullptr;
  // The constructor is private, which rules out `std::make_unique`.
  return std::unique_ptr<X11Capture>(new X11Capture(std::move(thread), stageLevel));
}

void X11Capture::shareableContent(
    std::function<void(std::optional<ShareableContent>, std::optional<CaptureError>)> done) {
  thread_->post([&thread = *thread_, level = stageLevel_, done = std::move(done)] {
    const CaptureConnection* connection = thread.connection();
    if (connection == nullptr) {
      done(std::nullopt, CaptureError{CAPTURE_UNSUPPORTED});
      return;
    }
    auto content = readContent(*connection, level);
    if (!content) {
      done(std::nullopt, CaptureError{CAPTURE_CONNECTION_LOST});
      return;
    }
    done(std::move(content), std::nullopt);
  });
}

std::unique_ptr<Stream> X11Capture::createStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                                 StreamDelegate& delegate) {
  // Counting up before use gives the first stream id 1 and no two streams of this service the same
  // id, so a late task of an old stream cannot reach a newer one's mirror.
  return std::make_unique<X11Stream>(*thread_, ++streamsMade_, settingsOf(filter, configuration), delegate);
}

void X11Capture::composeBelow(xcb_window_t window, std::function<void(SurfaceRef)> done) {
  thread_->post([&thread = *thread_, window, done = std::move(done)] {
    // Asks for whichever mirror is running, since the caller names no stream.
    Mirror* mirror = thread.runningMirror();
    done(mirror ? mirror->composeBelow(window) : nullptr);
  });
}

void X11Capture::screenshot(const ContentFilter& filter, const StreamConfiguration& configuration,
                            std::function<void(SurfaceRef, std::optional<CaptureError>)> done) {
  // Of the filter only the display is used: its excluded windows still appear in a screenshot.
  thread_->post([&thread = *thread_, output = raw(filter.display.id), size = configuration.size,
                 cursor = configuration.showsCursor, done = std::move(done)] {
    const CaptureConnection* connection = thread.connection();
    if (connection == nullptr) {
      done(nullptr, CaptureError{CAPTURE_UNSUPPORTED});
      return;
    }
    std::int64_t error = 0;
    SurfaceRef image = takeScreenshot(*connection, output, size, cursor, error);
    done(image, image ? std::nullopt : std::optional<CaptureError>(CaptureError{error}));
  });
}

}  // namespace wrenmoor::x11
