/*
 * Turns capture requests into tasks for the display thread, where a DisplayState does the work. A
 * stream holds no mirror, only a number: start makes a mirror under it in the state, the updates
 * look that mirror up, and stop or the destructor ends it. Tasks capture the state and the number
 * instead of the stream, so a stream can be destroyed while its requests are still queued. Listing
 * and screenshots need no stream and give back either a result or an error.
 */
#include "platform/x11/x11_capture.h"

#include "base/diagnostics.h"
#include "platform/x11/display/xwayland.h"

namespace wrenmoor::x11 {
namespace {

MirrorSettings settingsOf(const ContentFilter& filter, const StreamConfiguration& configuration) {
  MirrorSettings settings;
  settings.output = filter.display.id;
  settings.size = configuration.size;
  settings.minimumInterval = configuration.minimumFrameInterval;
  for (WindowId id : filter.excluded) settings.excluded.insert(raw(id));
  return settings;
}

// Lets no failure stay no error. The x11:: prefix picks the overload outside the unnamed
// namespace; ordinary lookup would stop at this one, which takes a plain CaptureFailure too.
std::optional<CaptureError> errorOf(const std::optional<CaptureFailure>& failure) {
  if (!failure) return std::nullopt;
  return x11::errorOf(*failure);
}

// A stream's requests, each carried out on the display thread.
class X11Stream final : public Stream {
 public:
  X11Stream(Display& display, DisplayState& state, std::uint64_t id, MirrorSettings settings, StreamDelegate& delegate)
      : display_(display), state_(state), id_(id), settings_(std::move(settings)), delegate_(delegate) {}
  // Ends the mirror if it still runs; nothing is told of it.
  ~X11Stream() override {
    display_.post([&state = state_, id = id_] { state.stopMirror(id); });
  }

  std::optional<CaptureError> addOutput(StreamOutput& output) override {
    // A stream has one output: a second gets Busy and the first stays.
    if (output_ != nullptr) return x11::errorOf(CaptureFailure::Busy);
    output_ = &output;
    return std::nullopt;
  }

  void start(Completion done) override {
    if (output_ == nullptr) {
      // The refusal is posted as well, so that done runs on the display thread as for the other
      // outcomes, not inside this call.
      display_.post([done = std::move(done)] { done(x11::errorOf(CaptureFailure::Refused)); });
      return;
    }
    // The settings are copied, but the output and the delegate go by reference and must still live
    // when the task runs.
    display_.post([&state = state_, id = id_, settings = settings_, &output = *output_, &delegate = delegate_,
                   done = std::move(done)] {
      // Xwayland would give a mirror of its X clients alone, with every Wayland
      // window black and hidden under the panel: no mirror at all is better.
      Display& display = state.display();
      if (isXwayland(readXwaylandSigns(display.get(), display.connection().root()))) {
        diagnose("cannot capture: the X server is Xwayland, and Wayland windows cannot be seen from X");
        done(x11::errorOf(CaptureFailure::Xwayland));
        return;
      }
      done(errorOf(state.startMirror(id, settings, output, delegate)));
    });
  }

  void stop(Completion done) override {
    display_.post([&state = state_, id = id_, done = std::move(done)] {
      state.stopMirror(id);
      // Reports success even if no mirror was running under the number.
      done(std::nullopt);
    });
  }

  void updateConfiguration(const StreamConfiguration& configuration, Completion done) override {
    display_.post([&state = state_, id = id_, configuration, done = std::move(done)] {
      // Looked up when the task runs, since the mirror may have ended after the request was
      // posted; with none, the answer is Refused.
      Mirror* mirror = state.mirrorOf(id);
      if (mirror) mirror->configure(configuration.size, configuration.minimumFrameInterval);
      done(mirror ? std::nullopt : std::optional<CaptureError>(x11::errorOf(CaptureFailure::Refused)));
    });
  }

  void updateFilter(const ContentFilter& filter, Completion done) override {
    // Built before posting, so that the task does not depend on the caller's filter; duplicate ids
    // collapse.
    std::set<xcb_window_t> excluded;
    for (WindowId id : filter.excluded) excluded.insert(raw(id));
    display_.post([&state = state_, id = id_, excluded = std::move(excluded), done = std::move(done)]() mutable {
      Mirror* mirror = state.mirrorOf(id);
      if (mirror) mirror->filter(std::move(excluded));
      done(mirror ? std::nullopt : std::optional<CaptureError>(x11::errorOf(CaptureFailure::Refused)));
    });
  }

 private:
  Display& display_;
  DisplayState& state_;
  const std::uint64_t id_;
  // As given at creation: updates reach the running mirror alone and are not written back here.
  const MirrorSettings settings_;
  StreamDelegate& delegate_;
  StreamOutput* output_ = nullptr;
};

}  // namespace

void X11Capture::shareableContent(
    std::function<void(std::optional<ShareableContent>, std::optional<CaptureError>)> done) {
  display_.post([&state = state_, done = std::move(done)] {
    auto content = state.content();
    if (auto* failure = std::get_if<CaptureFailure>(&content)) {
      done(std::nullopt, x11::errorOf(*failure));
      return;
    }
    done(std::move(std::get<ShareableContent>(content)), std::nullopt);
  });
}

std::unique_ptr<Stream> X11Capture::createStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                                 StreamDelegate& delegate) {
  // Numbers start at 1 and are not reused, so a late request cannot hit a newer stream: after
  // stream 1 is destroyed, its queued stopMirror(1) leaves stream 2's mirror alone.
  return std::make_unique<X11Stream>(display_, state_, ++streamsMade_, settingsOf(filter, configuration), delegate);
}

void X11Capture::screenshot(const ContentFilter& filter, const StreamConfiguration& configuration,
                            std::function<void(SurfaceRef, std::optional<CaptureError>)> done) {
  display_.post([&state = state_, output = filter.display.id, size = configuration.size,
                 cursor = configuration.showsCursor, done = std::move(done)] {
    auto taken = state.screenshot(output, size, cursor);
    if (auto* failure = std::get_if<CaptureFailure>(&taken)) {
      done(nullptr, x11::errorOf(*failure));
      return;
    }
    done(std::move(std::get<SurfaceRef>(taken)), std::nullopt);
  });
}

}  // namespace wrenmoor::x11
