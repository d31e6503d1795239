#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/ids.h"
#include "base/task_queue.h"
#include "layers/surface.h"
#include "platform/window_service.h"

namespace wrenmoor {

// A capture service's error: its numeric code.
struct CaptureError {
  std::int64_t code = 0;
};

struct CaptureDisplay {
  DisplayId id{};
};

struct CaptureWindow {
  WindowId id{};
  std::optional<pid_t> owner;  // the owning application's process, when known
  WindowLevel layer = 0;
  bool onScreen = false;  // shown now (its top-level window is viewable)
};

// Every display and every window, on screen or not, in the service's order.
struct ShareableContent {
  std::vector<CaptureDisplay> displays;
  std::vector<CaptureWindow> windows;
};

// The whole display without the listed windows.
struct ContentFilter {
  CaptureDisplay display;
  std::vector<WindowId> excluded;
};

struct StreamConfiguration {
  PixelSize size;
  Seconds minimumFrameInterval{1.0 / 60};
  int queueDepth = 5;
  bool showsCursor = false;
  bool scalesToFit = true;
};

// One delivery of a stream. Only a valid screen sample whose status is 0
// (complete) and that carries a surface is a frame to show.
struct Sample {
  enum class Type { Screen, Audio };
  Type type = Type::Screen;
  bool valid = true;
  std::optional<std::int64_t> status;  // absent: the sample carries no status
  SurfaceRef surface;                  // absent: no image
  // The windows the filter left out of this frame, by the ids the filter
  // named; absent when the service does not say.
  std::optional<std::vector<WindowId>> excluded = std::nullopt;
};

// Receives samples on the service's one delivery thread, one at a time, in order.
class StreamOutput {
 public:
  virtual ~StreamOutput() = default;
  // Delivery thread.
  virtual void didOutput(Sample sample) = 0;
};

class StreamDelegate {
 public:
  virtual ~StreamDelegate() = default;
  // Any thread. The stream stopped with `error`.
  virtual void didStop(CaptureError error) = 0;
};

// Completions run on a thread of the service's choosing.
using Completion = std::function<void(std::optional<CaptureError>)>;

class Stream {
 public:
  virtual ~Stream() = default;
  // No error when `output` is taken, else the error.
  virtual std::optional<CaptureError> addOutput(StreamOutput& output) = 0;
  // `done` runs once.
  virtual void start(Completion done) = 0;
  // `done` runs at most once.
  virtual void stop(Completion done) = 0;
  virtual void updateConfiguration(const StreamConfiguration& configuration, Completion done) = 0;
  virtual void updateFilter(const ContentFilter& filter, Completion done) = 0;
};

class CaptureService {
 public:
  virtual ~CaptureService() = default;
  // `done` runs once, with the content or nothing and an error or nothing.
  virtual void shareableContent(
      std::function<void(std::optional<ShareableContent>, std::optional<CaptureError>)> done) = 0;
  // The stream reports its stop to `delegate`, which outlives it.
  virtual std::unique_ptr<Stream> createStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                               StreamDelegate& delegate) = 0;
  // False when the service cannot take screenshots at all.
  virtual bool screenshotsAvailable() const = 0;
  // `done` runs once, with an image surface or nothing and an error or nothing.
  virtual void screenshot(const ContentFilter& filter, const StreamConfiguration& configuration,
                          std::function<void(SurfaceRef, std::optional<CaptureError>)> done) = 0;
};

}  // namespace wrenmoor
