#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/companion/companion_capture.h"
#include "platform/companion/companion_link.h"
#include "platform/companion/companion_window_service.h"
#include "platform/dbus/bus_thread.h"
#include "platform/platform.h"
#include "platform/posix/event_loop.h"
#include "platform/posix/posix_process.h"

namespace wrenmoor::companion {

// Why a compositor's companion cannot stage: what a stderr line tells the user.
struct Unavailable {
  std::string why;
};

class CompanionPlatform;
using Started = std::variant<std::unique_ptr<CompanionPlatform>, Unavailable>;

// The platform where the compositor's companion draws the stage: the main
// loop and the process, and the window service, capture and panel, whose work
// goes to the bus thread that reaches the companion.
class CompanionPlatform final : public PlatformRuntime {
 public:
  // Makes the companion on the bus thread with `make`, reads what it knows
  // and starts the services; `hidden`: the panel is never to be shown;
  // `beforeExit`, when given, runs as the process ends through its Process
  // (on the thread that ends it). Unavailable when the companion cannot be
  // reached or answers in another protocol or version than the program's.
  static Started start(std::unique_ptr<dbus::BusThread> bus,
                       const std::function<std::unique_ptr<Companion>(dbus::BusThread&)>& make, bool hidden,
                       std::function<void()> beforeExit = {});
  ~CompanionPlatform() override;

  Platform& platform() override { return *platform_; }
  [[noreturn]] void run() override;
  std::vector<DisplayListing> displays() override;
  std::optional<std::vector<WindowListing>> windows() override;
  // What the companion knew at the start, for listings.
  const Known& known() const { return known_; }

 private:
  CompanionPlatform() = default;

  std::unique_ptr<EventLoop> loop_;
  std::unique_ptr<dbus::BusThread> bus_;
  std::unique_ptr<CompanionLink> link_;  // made and destroyed on the bus thread
  Known known_;
  PosixProcess process_;
  std::optional<CompanionWindowService> windows_;
  std::optional<CompanionCapture> capture_;
  std::optional<Platform> platform_;
};

}  // namespace wrenmoor::companion
