#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "layers/cairo_handles.h"
#include "platform/capture_service.h"
#include "platform/x11/capture/capture_errors.h"
#include "platform/x11/display_state.h"
#include "platform/x11/x11_platform.h"
#include "support/deadline.h"
#include "support/outputs.h"
#include "support/xvfb.h"

namespace wrenmoor::capture_test {

using e2e::Clock;
using e2e::Deadline;
using e2e::DEFAULT_WAIT;
using e2e::Owned;
using e2e::within;
using namespace std::chrono_literals;

// The level override-redirect windows are listed at.
inline constexpr WindowLevel STAGE_LEVEL = x11::OVERRIDE_REDIRECT_LEVEL;

// 0xRRGGBB.
using Rgb = std::uint32_t;

// The plain colours the tests paint windows in, and what the capture draws
// where no window is and no desktop background is set.
constexpr Rgb RED = 0xff0000;
constexpr Rgb GREEN = 0x00ff00;
constexpr Rgb BLUE = 0x0000ff;
constexpr Rgb NOTHING = 0x000000;

inline std::string hex(Rgb rgb) {
  char text[16];
  std::snprintf(text, sizeof text, "#%06x", rgb & 0xffffff);
  return text;
}

// A frame or screenshot read back into client memory, sampled by pixel.
class Image {
 public:
  explicit Image(CairoSurface image) : image_(std::move(image)) {
    if (!image_) throw std::runtime_error("the pixels could not be read back");
    cairo_surface_flush(image_.get());
  }
  int width() const { return cairo_image_surface_get_width(image_.get()); }
  int height() const { return cairo_image_surface_get_height(image_.get()); }
  Rgb at(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(image_.get());
    const int stride = cairo_image_surface_get_stride(image_.get());
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, data + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 4,
                sizeof pixel);
    return pixel & 0xffffff;
  }

 private:
  CairoSurface image_;
};

inline Image read(const SurfaceRef& surface) { return Image(surface->readImage()); }

// Each channel within `tolerance` (bilinear filtering and alpha rounding move them a little).
inline bool near(Rgb a, Rgb b, int tolerance = 3) {
  for (int shift : {0, 8, 16}) {
    const int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
    if (d > tolerance || d < -tolerance) return false;
  }
  return true;
}

// A pixel of a frame and the colour it must have.
struct Probe {
  int x = 0;
  int y = 0;
  Rgb rgb = 0;
};

inline std::ostream& operator<<(std::ostream& out, const Probe& p) {
  return out << "(" << p.x << ", " << p.y << ") " << hex(p.rgb);
}

// Every probe that the image does not show, described; empty when all match.
inline std::string mismatches(const Image& image, const std::vector<Probe>& probes) {
  std::string found;
  for (const Probe& p : probes) {
    if (p.x >= image.width() || p.y >= image.height()) {
      found += " (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ") lies outside the image;";
      continue;
    }
    const Rgb got = image.at(p.x, p.y);
    if (!near(got, p.rgb))
      found +=
          " (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ") is " + hex(got) + ", not " + hex(p.rgb) + ";";
  }
  return found;
}

// Collects what a stream delivers on the display thread. Keeps only the newest frame.
class Collector final : public StreamOutput, public StreamDelegate {
 public:
  void didOutput(Sample sample) override {
    SurfaceRef dropped;  // released outside the lock
    {
      const std::lock_guard lock(lock_);
      if (sample.type != Sample::Type::Screen || !sample.valid || sample.status != 0 || !sample.surface) {
        ++unusable_;
      } else {
        dropped = std::exchange(latest_, std::move(sample.surface));
        ++delivered_;
      }
    }
    changed_.notify_all();
  }
  void didStop(CaptureError error) override {
    {
      const std::lock_guard lock(lock_);
      stops_.push_back(error.code);
    }
    changed_.notify_all();
  }

  std::uint64_t delivered() const {
    const std::lock_guard lock(lock_);
    return delivered_;
  }
  std::uint64_t unusable() const {
    const std::lock_guard lock(lock_);
    return unusable_;
  }
  std::vector<std::int64_t> stops() const {
    const std::lock_guard lock(lock_);
    return stops_;
  }

  // Takes the newest frame once more than `seen` frames were delivered; null at the deadline.
  SurfaceRef takeAfter(std::uint64_t seen, Deadline deadline) {
    std::unique_lock lock(lock_);
    if (!changed_.wait_until(lock, deadline, [&] { return delivered_ > seen && latest_; })) return nullptr;
    return std::move(latest_);
  }
  // True once a stop was reported; false at the deadline.
  bool awaitStop(Deadline deadline) {
    std::unique_lock lock(lock_);
    return changed_.wait_until(lock, deadline, [&] { return !stops_.empty(); });
  }
  // Waits until no frame came for `quiet`; false when frames keep coming until the deadline.
  bool awaitQuiet(Clock::duration quiet, Deadline deadline) {
    std::unique_lock lock(lock_);
    for (;;) {
      const std::uint64_t before = delivered_;
      const Deadline end = Clock::now() + quiet;
      if (!changed_.wait_until(lock, std::min(end, deadline), [&] { return delivered_ != before; })) {
        if (Clock::now() >= end) {
          latest_.reset();
          return true;
        }
        return false;
      }
    }
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  SurfaceRef latest_;
  std::uint64_t delivered_ = 0;
  std::uint64_t unusable_ = 0;
  std::vector<std::int64_t> stops_;
};

// Waits for a completion the service runs on a thread of its own.
template <typename T>
T await(std::future<T>& result, const char* what) {
  if (result.wait_for(DEFAULT_WAIT) != std::future_status::ready)
    throw std::runtime_error(std::string(what) + " did not complete within the wait");
  return result.get();
}

// A top-level window to make with plain xcb.
struct WindowSpec {
  std::int16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t width = 100;
  std::uint16_t height = 100;
  Rgb rgb = 0;
  // Set: an ARGB window (depth 32) of this alpha, its colour premultiplied.
  std::optional<std::uint8_t> alpha = std::nullopt;
  bool overrideRedirect = false;
  bool mapped = true;
  std::optional<std::uint32_t> netWmPid = std::nullopt;
  xcb_window_t parent = XCB_NONE;  // none: the root
};

// The test's own connection to its private server, with what the tests need of it.
class TestDisplay {
 public:
  // Connects to `display`; the output to capture is the one called
  // `outputName`, or the first that drives a CRTC.
  explicit TestDisplay(const std::string& display, const std::optional<std::string>& outputName = std::nullopt)
      : x_(display), output_(outputName ? e2e::outputNamed(x_, *outputName) : e2e::activeOutput(x_)) {}

  xcb_connection_t* get() const { return x_.get(); }
  const e2e::XConnection& connection() const { return x_; }
  xcb_window_t root() const { return x_.screen().root; }
  const e2e::ActiveOutput& output() const { return output_; }
  PixelSize outputSize() const { return {output_.pixels.width, output_.pixels.height}; }

  xcb_window_t make(const WindowSpec& spec) {
    xcb_connection_t* c = get();
    const xcb_window_t window = xcb_generate_id(c);
    std::uint8_t depth = XCB_COPY_FROM_PARENT;
    xcb_visualid_t visual = x_.screen().root_visual;
    xcb_colormap_t colormap = XCB_NONE;
    std::uint32_t pixel = spec.rgb;
    if (spec.alpha) {
      depth = 32;
      visual = argbVisual();
      colormap = xcb_generate_id(c);
      xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, root(), visual);
      const auto premultiplied = [&](int shift) { return ((spec.rgb >> shift) & 0xff) * *spec.alpha / 255; };
      pixel =
          (std::uint32_t{*spec.alpha} << 24) | (premultiplied(16) << 16) | (premultiplied(8) << 8) | premultiplied(0);
    }
    // In the order of their mask bits; a depth-32 window needs its own border pixel and colormap.
    std::vector<std::uint32_t> values = {pixel, 0, spec.overrideRedirect ? 1u : 0u};
    std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT;
    if (colormap != XCB_NONE) {
      values.push_back(colormap);
      mask |= XCB_CW_COLORMAP;
    }
    xcb_create_window(c, depth, window, spec.parent != XCB_NONE ? spec.parent : root(), spec.x, spec.y, spec.width,
                      spec.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, mask, values.data());
    if (spec.netWmPid) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                          &*spec.netWmPid);
    }
    if (spec.mapped) xcb_map_window(c, window);
    sync();
    return window;
  }

  void setColour(xcb_window_t window, Rgb rgb) {
    xcb_change_window_attributes(get(), window, XCB_CW_BACK_PIXEL, &rgb);
    xcb_clear_area(get(), 1, window, 0, 0, 0, 0);
    sync();
  }

  // Every request sent so far carried out; throws when the server refused one
  // or the connection broke.
  void sync() {
    xcb_generic_error_t* error = nullptr;
    Owned<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(get(), xcb_get_input_focus(get()), &error));
    if (error) {
      const int code = error->error_code;
      std::free(error);
      throw std::runtime_error("the X server refused a request: error " + std::to_string(code));
    }
    if (!reply) throw std::runtime_error("the X connection broke");
    // Errors of earlier unchecked requests come as events.
    while (Owned<xcb_generic_event_t> event{xcb_poll_for_event(get())}) {
      if (event->response_type == 0)
        throw std::runtime_error("the X server refused a request: error " +
                                 std::to_string(reinterpret_cast<xcb_generic_error_t*>(event.get())->error_code));
    }
  }

  // The root's children, bottom to top.
  std::vector<xcb_window_t> children() const {
    Owned<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(get(), xcb_query_tree(get(), root()), nullptr));
    if (!tree) throw std::runtime_error("QueryTree failed");
    const xcb_window_t* first = xcb_query_tree_children(tree.get());
    return {first, first + xcb_query_tree_children_length(tree.get())};
  }

  xcb_atom_t atom(const std::string& name) const {
    Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        get(), xcb_intern_atom(get(), 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
    if (!reply) throw std::runtime_error("cannot intern " + name);
    return reply->atom;
  }

 private:
  xcb_visualid_t argbVisual() const {
    for (auto depths = xcb_screen_allowed_depths_iterator(&x_.screen()); depths.rem > 0; xcb_depth_next(&depths)) {
      if (depths.data->depth != 32) continue;
      for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0; xcb_visualtype_next(&visuals))
        if (visuals.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) return visuals.data->visual_id;
    }
    throw std::runtime_error("the server offers no 32-bit TrueColor visual");
  }

  e2e::XConnection x_;
  e2e::ActiveOutput output_;
};

// A private server, the test's connection to it, and the capture service on it,
// which finds the server through DISPLAY as the program's does.
class Harness {
 public:
  explicit Harness(const e2e::XvfbOptions& options = {}) : Harness(std::make_shared<e2e::Xvfb>(options)) {}
  // On a server the test started (an Xvfb or a DummyXorg), capturing the
  // output called `outputName`, or the first that drives a CRTC.
  template <typename Server>
  explicit Harness(std::shared_ptr<Server> server, const std::optional<std::string>& outputName = std::nullopt)
      : server_(server), display_(server->display(), outputName) {
    if constexpr (std::is_same_v<Server, e2e::Xvfb>) xvfb_ = server.get();
    if (setenv("DISPLAY", server->display().c_str(), 1) != 0) throw std::runtime_error("setenv DISPLAY");
    // As in the program: a write to a server that died must fail, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    platform_ = X11Platform::connect();
    if (!platform_) throw std::runtime_error("the X11 platform did not start");
  }
  ~Harness() {
    // Streams go before the service whose thread they post to.
    stream_.reset();
    platform_.reset();
  }

  // The Xvfb the harness runs on; only for harnesses made over one.
  const e2e::Xvfb& server() const {
    if (xvfb_ == nullptr) throw std::logic_error("this harness runs on no Xvfb");
    return *xvfb_;
  }
  TestDisplay& display() { return display_; }
  CaptureService& capture() { return platform_->platform().capture; }
  Collector& collector() { return collector_; }
  Stream& stream() { return *stream_; }
  // Ends the server while the service still runs.
  void killServer() { server_.reset(); }

  ContentFilter filter(std::vector<WindowId> excluded = {}) const {
    return {{DisplayId{display_.output().output}}, std::move(excluded)};
  }
  StreamConfiguration configuration(std::optional<PixelSize> size = {}) const {
    StreamConfiguration configuration;
    configuration.size = size.value_or(display_.outputSize());
    return configuration;
  }

  std::pair<std::optional<ShareableContent>, std::optional<CaptureError>> content() {
    std::promise<std::pair<std::optional<ShareableContent>, std::optional<CaptureError>>> answer;
    auto result = answer.get_future();
    capture().shareableContent([&answer](std::optional<ShareableContent> content, std::optional<CaptureError> error) {
      answer.set_value({std::move(content), error});
    });
    return await(result, "shareableContent");
  }

  // Makes and starts the one stream, delivering to the collector.
  void startStream(const ContentFilter& filter, const StreamConfiguration& configuration) {
    stream_ = capture().createStream(filter, configuration, collector_);
    ASSERT_FALSE(stream_->addOutput(collector_).has_value());
    std::promise<std::optional<CaptureError>> started;
    auto result = started.get_future();
    stream_->start([&started](std::optional<CaptureError> error) { started.set_value(error); });
    const auto error = await(result, "start");
    ASSERT_FALSE(error.has_value()) << "start failed with " << error->code;
  }
  // Starts a stream of the whole output at its own size and waits for its first
  // frame and for the frames to stop coming.
  void startSettled(std::vector<WindowId> excluded = {}, std::optional<PixelSize> size = {}) {
    ASSERT_NO_FATAL_FAILURE(startStream(filter(std::move(excluded)), configuration(size)));
    ASSERT_TRUE(collector_.takeAfter(0, within(DEFAULT_WAIT))) << "no first frame";
    settle();
  }
  void settle() { ASSERT_TRUE(collector_.awaitQuiet(300ms, within(DEFAULT_WAIT))) << "frames keep coming"; }

  // The first frame delivered after now; fails the test when none comes in time.
  SurfaceRef nextFrame(std::uint64_t seen, Clock::duration wait = DEFAULT_WAIT) {
    SurfaceRef frame = collector_.takeAfter(seen, within(wait));
    EXPECT_TRUE(frame) << "no frame came";
    return frame;
  }

  std::optional<CaptureError> call(const std::function<void(Completion)>& request, const char* what) {
    std::promise<std::optional<CaptureError>> done;
    auto result = done.get_future();
    request([&done](std::optional<CaptureError> error) { done.set_value(error); });
    return await(result, what);
  }

 private:
  std::shared_ptr<void> server_;  // the last reference: dropping it ends the server
  const e2e::Xvfb* xvfb_ = nullptr;
  TestDisplay display_;
  Collector collector_;
  std::unique_ptr<X11Platform> platform_;
  std::unique_ptr<Stream> stream_;
};

// One private server per test.
class CaptureTest : public testing::Test {
 protected:
  Harness h;
  TestDisplay& x = h.display();
};

}  // namespace wrenmoor::capture_test
