#include "platform/x11/x11_platform.h"

#include <cstdlib>

#include "platform/posix/event_loop.h"
#include "platform/posix/posix_process.h"
#include "platform/x11/atoms.h"
#include "platform/x11/capture/x11_capture.h"
#include "platform/x11/connection.h"
#include "platform/x11/event_pump.h"
#include "platform/x11/extensions.h"
#include "platform/x11/window_list.h"
#include "platform/x11/x11_window_service.h"

namespace wrenmoor {
namespace {

// The services on one connection, wired to one main loop.
class X11Backend final : public X11Platform {
 public:
  X11Backend(std::unique_ptr<EventLoop> loop, std::unique_ptr<x11::Connection> connection,
             const x11::Extensions& extensions, const x11::Atoms& atoms, std::unique_ptr<x11::X11Capture> capture)
      : loop_(std::move(loop)),
        connection_(std::move(connection)),
        extensions_(extensions),
        atoms_(atoms),
        pump_(*connection_, *loop_),
        windows_(*connection_, atoms_, extensions_, *loop_, pump_.replies()),
        capture_(std::move(capture)),
        platform_{*loop_, process_, windows_, *capture_} {
    pump_.addHandler([this](const xcb_generic_event_t& event) { windows_.handle(event); });
    pump_.addBrokenHandler([this] { windows_.connectionBroken(); });
    // Without a compositing manager the panel paints what lies below it; the
    // capture can compose that without the panel.
    windows_.setBelowSource([this](xcb_window_t panel, std::function<void(SurfaceRef)> done) {
      capture_->composeBelow(panel, std::move(done));
    });
    // The capture reads the windows on its own thread and connection, so the
    // main thread never waits for the server to list them.
    windows_.setWindowSource([this](std::function<void(std::vector<WindowInfo>)> done) {
      // Capture thread: a list that cannot be read is an empty one.
      capture_->shareableContent(
          [done = std::move(done)](std::optional<ShareableContent> content, std::optional<CaptureError>) {
            done(content ? x11::onScreenWindows(*content) : std::vector<WindowInfo>{});
          });
    });
  }

  Platform& platform() override { return platform_; }
  [[noreturn]] void run() override {
    loop_->run();
    // Nothing stops the main loop: the process ends through its exit.
    std::abort();
  }

 private:
  std::unique_ptr<EventLoop> loop_;
  std::unique_ptr<x11::Connection> connection_;
  const x11::Extensions extensions_;
  const x11::Atoms atoms_;
  x11::EventPump pump_;
  PosixProcess process_;
  x11::X11WindowService windows_;
  std::unique_ptr<x11::X11Capture> capture_;
  Platform platform_;
};

}  // namespace

std::unique_ptr<X11Platform> X11Platform::connect() {
  auto loop = EventLoop::create();
  if (!loop) return nullptr;
  auto connection = x11::Connection::open();
  if (!connection) return nullptr;
  const auto extensions = x11::Extensions::negotiate(*connection);
  if (!extensions) return nullptr;
  const auto atoms = x11::Atoms::intern(*connection);
  if (!atoms) return nullptr;
  // Snapshots of frames are read back on the main connection, by the main thread.
  auto capture =
      x11::X11Capture::create({connection->get(), x11::ReadBack::SharedMemory}, x11::OVERRIDE_REDIRECT_LEVEL);
  if (!capture) return nullptr;
  return std::make_unique<X11Backend>(std::move(loop), std::move(connection), *extensions, *atoms, std::move(capture));
}

}  // namespace wrenmoor
