/*
 * Captures the screen through the compositor's companion. A stream turns start, stop and filter
 * changes into mirror requests on the link's bus thread, and passes the frame notices that come
 * back to its one output. Those notices carry no pixels: the output gets a shared CompanionFrame,
 * whose read() has the companion write into a memory file and waits for it. Screenshots use a
 * memory file too, but finish through a completion. An output has to be added before start().
 */
#include "platform/companion/companion_capture.h"

#include <chrono>
#include <future>
#include <mutex>
#include <utility>

#include "base/diagnostics.h"
#include "platform/companion/companion_window_service.h"
#include "platform/companion/monitors.h"
#include "platform/companion/pixels.h"

namespace wrenmoor::companion {
namespace {

// Longest a reader waits for the companion's pixels (it answers within its own
// call timeout, unless the bus thread is gone).
constexpr auto READ_WAIT = std::chrono::seconds(15);

std::vector<std::uint32_t> rawIds(const std::vector<WindowId>& ids) {
  std::vector<std::uint32_t> raws;
  raws.reserve(ids.size());
  for (WindowId id : ids) raws.push_back(raw(id));
  return raws;
}

std::optional<CaptureError> errorOf(const std::optional<Refusal>& refused) {
  if (!refused) return std::nullopt;
  return CaptureError{COMPANION_REFUSED};
}

// The live mirror's scene as a frame: the companion composes it when read.
class CompanionFrame final : public Surface {
 public:
  CompanionFrame(CompanionLink& link, PixelSize size) : Surface(size.width, size.height, std::nullopt), link_(link) {}

  // Any thread but the bus thread: waits for the companion's pixels.
  Reading read() const override {
    // Shared between the waiting reader and the companion's reply, because read() may give up
    // first. A reply that comes after the wait still finds an open descriptor and a live promise.
    struct Call {
      UniqueFd memory;
      std::promise<Answer<Written>> answer;
    };
    auto call = std::make_shared<Call>();
    call->memory = memoryFile("wrenmoor-frame", rgbaBytes({width(), height()}));
    if (!call->memory) return {};
    std::future<Answer<Written>> answered = call->answer.get_future();
    // Width and height are copied so that the task does not touch the frame, which may be gone
    // once a timed-out read() has returned.
    link_.bus().post([&link = link_, call, width = width(), height = height()] {
      link.companion().readFrame(call->memory.get(), width, height,
                                 [call](Answer<Written> answer) { call->answer.set_value(std::move(answer)); });
    });
    if (answered.wait_for(READ_WAIT) != std::future_status::ready) return {};
    const Answer<Written> answer = answered.get();
    const auto* written = std::get_if<Written>(&answer);
    if (written == nullptr) return {};
    // Whatever size was written, the reading gets this frame's size. The excluded list starts as
    // an empty vector, not nullopt, so the push_back below has something to append to.
    Reading reading{stretchedTo(imageFrom(call->memory.get(), *written), {width(), height()}), std::vector<WindowId>{}};
    for (std::uint32_t id : written->excluded) reading.excluded->push_back(WindowId{id});
    return reading;
  }

 private:
  CompanionLink& link_;
};

class CompanionStream final : public Stream {
 public:
  CompanionStream(CompanionLink& link, const ContentFilter& filter, const StreamConfiguration& configuration,
                  StreamDelegate& delegate)
      : link_(link), excluded_(rawIds(filter.excluded)), size_(configuration.size), delegate_(delegate) {}
  // Bus thread from here on: what the frames go to.
  ~CompanionStream() override {
    // Waits until the bus thread has dropped the callbacks: they capture this stream, and a notice
    // handled after its destruction would call into freed memory.
    link_.bus().call([&link = link_] {
      link.onFrames(nullptr, nullptr);
      return 0;
    });
  }

  std::optional<CaptureError> addOutput(StreamOutput& output) override {
    if (output_ != nullptr) return CaptureError{COMPANION_REFUSED};
    output_ = &output;
    return std::nullopt;
  }

  void start(Completion done) override {
    // The error is posted rather than reported on the spot, so this completion too runs on the bus
    // thread and not inside start().
    if (output_ == nullptr) {
      link_.bus().post([done = std::move(done)] { done(CaptureError{COMPANION_REFUSED}); });
      return;
    }
    link_.bus().post([this, done = std::move(done)] {
      // The frame and both callbacks are in place before the mirror is asked to start, so the
      // first notice already has something to deliver.
      live_ = std::make_shared<CompanionFrame>(link_, size_);
      link_.onFrames([this] { delivered(); },
                     [this] {
                       diagnose(
                           "the compositor's companion went away (disabled, the screen locked, or the compositor "
                           "restarted): the stage cannot go on");
                       delegate_.didStop(CaptureError{COMPANION_GONE});
                     });
      link_.companion().startMirror(excluded_,
                                    [done](const std::optional<Refusal>& refused) { done(errorOf(refused)); });
    });
  }

  void stop(Completion done) override {
    link_.bus().post([this, done = std::move(done)] {
      // Detaching comes first, so notices that still arrive while the mirror stops no longer reach
      // the output. A refusal to stop is ignored: the completion reports no error either way.
      link_.onFrames(nullptr, nullptr);
      link_.companion().stopMirror([done](const std::optional<Refusal>&) { done(std::nullopt); });
    });
  }

  void updateConfiguration(const StreamConfiguration& configuration, Completion done) override {
    link_.bus().post([this, size = configuration.size, done = std::move(done)] {
      // Frames read back from now on are of the new size; the picture on the
      // panel is the companion's whatever it is.
      if (!(size == size_)) {
        // A frame's size is fixed when it is built, so a new size needs a new frame. After a
        // change from 1920x1080 to 1280x720, frames handed out earlier still read back at
        // 1920x1080.
        size_ = size;
        live_ = std::make_shared<CompanionFrame>(link_, size_);
        delivered();
      }
      done(std::nullopt);
    });
  }

  void updateFilter(const ContentFilter& filter, Completion done) override {
    // The ids are copied out before posting, since the filter is only a reference. They are also
    // kept, so a later start() sends the newest list.
    link_.bus().post([this, excluded = rawIds(filter.excluded), done = std::move(done)]() mutable {
      excluded_ = std::move(excluded);
      link_.companion().setExcluded(excluded_,
                                    [done](const std::optional<Refusal>& refused) { done(errorOf(refused)); });
    });
  }

 private:
  // Bus thread, the stream's delivery thread.
  void delivered() {
    // Samples share this surface until it is replaced, so it is no snapshot: its pixels are the
    // ones the companion writes when read() is called.
    if (output_ != nullptr && live_) output_->didOutput({Sample::Type::Screen, true, 0, live_});
  }

  CompanionLink& link_;
  std::vector<std::uint32_t> excluded_;  // bus thread once started
  PixelSize size_;                       // bus thread once started
  StreamDelegate& delegate_;
  StreamOutput* output_ = nullptr;
  SurfaceRef live_;  // bus thread: what every frame of the current size carries
};

}  // namespace

void CompanionCapture::shareableContent(
    std::function<void(std::optional<ShareableContent>, std::optional<CaptureError>)> done) {
  link_.bus().post([this, done = std::move(done)] {
    link_.read([done](Answer<Known> known) {
      const auto* read = std::get_if<Known>(&known);
      if (read == nullptr) return done(std::nullopt, CaptureError{COMPANION_REFUSED});
      ShareableContent content;
      for (const Monitor& m : read->monitors) content.displays.push_back({displayIdOf(m)});
      // Windows keep the order they were read in. A pid of 0 or below becomes nullopt, while 412,
      // say, is passed on as it is.
      for (const Window& w : read->windows)
        content.windows.push_back({WindowId{w.number}, w.pid > 0 ? std::optional<pid_t>(w.pid) : std::nullopt,
                                   w.above ? COMPANION_STAGE_LEVEL : 0, w.onScreen});
      done(std::move(content), std::nullopt);
    });
  });
}

std::unique_ptr<Stream> CompanionCapture::createStream(const ContentFilter& filter,
                                                       const StreamConfiguration& configuration,
                                                       StreamDelegate& delegate) {
  return std::make_unique<CompanionStream>(link_, filter, configuration, delegate);
}

void CompanionCapture::screenshot(const ContentFilter&, const StreamConfiguration& configuration,
                                  std::function<void(SurfaceRef, std::optional<CaptureError>)> done) {
  link_.bus().post([this, cursor = configuration.showsCursor, size = configuration.size, done = std::move(done)] {
    // The reply callback holds the descriptor too, which keeps the memory file open until the
    // companion has answered.
    auto memory = std::make_shared<UniqueFd>(memoryFile("wrenmoor-screen", rgbaBytes(size)));
    if (!*memory) return done(nullptr, CaptureError{COMPANION_REFUSED});
    link_.companion().readScreen(memory->get(), cursor, [memory, done](Answer<Written> answer) {
      const auto* written = std::get_if<Written>(&answer);
      if (written == nullptr) return done(nullptr, CaptureError{COMPANION_REFUSED});
      CairoSurface image = imageFrom(memory->get(), *written);
      if (!image) return done(nullptr, CaptureError{COMPANION_REFUSED});
      const int width = cairo_image_surface_get_width(image.get());
      const int height = cairo_image_surface_get_height(image.get());
      done(std::make_shared<Surface>(std::move(image), width, height), std::nullopt);
    });
  });
}

}  // namespace wrenmoor::companion
