#include "platform/x11/x11_platform.h"

#include <cstdlib>
#include <optional>

#include "platform/posix/event_loop.h"
#include "platform/posix/posix_process.h"
#include "platform/x11/display/display.h"
#include "platform/x11/display_state.h"
#include "platform/x11/windows/window_listing.h"
#include "platform/x11/x11_capture.h"
#include "platform/x11/x11_window_service.h"

namespace wrenmoor {
namespace {

// The main thread's loop and the services that hand their work to the display
// thread, which owns the process's one X connection.
class X11Backend final : public X11Platform {
 public:
  X11Backend(std::unique_ptr<EventLoop> loop, std::unique_ptr<x11::Display> display)
      : loop_(std::move(loop)), display_(std::move(display)), windows_(*loop_, *display_) {}
  // What lives on the display thread goes there, before the thread stops.
  ~X11Backend() override {
    display_->call([this] {
      state_.reset();
      // Answers still on their way would find their askers gone.
      display_->replies().forget();
      return 0;
    });
  }

  // Builds the display thread's state and waits for its first reading of the
  // screens and settings, so that the stage starts from them (start-up).
  void start() {
    x11::WindowsKnown known;
    display_->call([&] {
      state_.emplace(*display_, windows_.news());
      state_->windows().settle();
      known.screens = state_->windows().screens().list();
      known.reduceMotion = state_->windows().reduceMotion();
      return 0;
    });
    windows_.begin(*state_, std::move(known));
    capture_.emplace(*display_, *state_);
    platform_.emplace(Platform{*loop_, process_, windows_, *capture_});
  }

  Platform& platform() override { return *platform_; }
  std::vector<DisplayListing> displays() override {
    return display_->call([this] {
      std::vector<DisplayListing> listed;
      const x11::Screens& screens = state_->windows().screens();
      for (std::size_t i = 0; i < screens.list().size() && i < screens.outputs().size(); ++i) {
        const ScreenInfo& screen = screens.list()[i];
        listed.push_back({screen.display, screens.outputs()[i].name, screen.frame, screen.backingScale});
      }
      return listed;
    });
  }
  std::optional<std::vector<WindowListing>> windows() override {
    return display_->call([this] {
      const x11::Screens& screens = state_->windows().screens();
      std::vector<PixelRect> outputs;
      for (const x11::Output& output : screens.outputs()) outputs.push_back(output.pixels);
      return x11::listWindows(*display_, outputs, screens.scale());
    });
  }
  [[noreturn]] void run() override {
    loop_->run();
    std::abort();  // the main loop is never stopped: the process ends by exit
  }

 private:
  std::unique_ptr<EventLoop> loop_;
  std::unique_ptr<x11::Display> display_;
  // Made and destroyed on the display thread.
  std::optional<x11::DisplayState> state_;
  PosixProcess process_;
  x11::X11WindowService windows_;
  std::optional<x11::X11Capture> capture_;
  std::optional<Platform> platform_;
};

}  // namespace

std::unique_ptr<X11Platform> X11Platform::connect() {
  auto loop = EventLoop::create();
  if (!loop) return nullptr;
  auto display = x11::Display::open();
  if (!display) return nullptr;
  auto backend = std::make_unique<X11Backend>(std::move(loop), std::move(display));
  backend->start();
  return backend;
}

}  // namespace wrenmoor
