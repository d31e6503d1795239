#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/companion/companion.h"
#include "platform/dbus/bus.h"
#include "platform/dbus/bus_thread.h"

namespace wrenmoor::gnome {

// The extension inside GNOME Shell, reached on the shell's own connection to
// the session bus: the program calls its methods, and it signals the stage's
// owner alone. Bus thread only.
class ShellCompanion final : public companion::Companion {
 public:
  // Listens for the extension's signals and for the shell leaving the bus.
  // Returns null, with a reason on stderr, when the bus refuses.
  static std::unique_ptr<ShellCompanion> create(dbus::BusThread& bus);
  ~ShellCompanion() override = default;

  void listen(companion::Events events) override { events_ = std::move(events); }
  void hello(std::function<void(companion::Answer<companion::Hello>)> done) override;
  void monitors(std::function<void(companion::Answer<std::vector<companion::Monitor>>)> done) override;
  void windows(std::function<void(companion::Answer<std::vector<companion::Window>>)> done) override;
  void createStage(const std::string& connector, bool hidden,
                   std::function<void(companion::Answer<std::uint32_t>)> done) override;
  void setVisible(bool shown, companion::Done done) override;
  void setThrough(bool through, companion::Done done) override;
  void setPointerImage(companion::Pixels image, double density, companion::Done done) override;
  void present(const companion::Presentation& values, companion::Done done) override;
  void setPicture(companion::Pixels image, companion::Done done) override;
  void startMirror(const std::vector<std::uint32_t>& excluded, companion::Done done) override;
  void setExcluded(const std::vector<std::uint32_t>& excluded, companion::Done done) override;
  void stopMirror(companion::Done done) override;
  void readFrame(int memory, int width, int height,
                 std::function<void(companion::Answer<companion::Written>)> done) override;
  void readScreen(int memory, bool cursor, std::function<void(companion::Answer<companion::Written>)> done) override;
  void endStage(companion::Done done) override;

 private:
  // What turns a reply into the answer a caller waits for; refusals are told apart before.
  using Reader = std::function<void(sd_bus_message* reply)>;
  using Failure = std::function<void(companion::Refusal)>;

  explicit ShellCompanion(dbus::BusThread& bus) : bus_(bus) {}
  // Calls `method`, its arguments added by `append` (which gives a negative
  // errno when it cannot); `read` takes the reply, `failed` a refusal or a
  // call that could not be made.
  void call(const char* method, const std::function<int(sd_bus_message*)>& append, Reader read, const Failure& failed);
  // The same for a method that answers nothing.
  void callDone(const char* method, const std::function<int(sd_bus_message*)>& append, const companion::Done& done);
  static int replied(sd_bus_message* reply, void* userdata, sd_bus_error* error);
  static int signalled(sd_bus_message* message, void* userdata, sd_bus_error* error);
  static int ownerChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);

  struct Pending {
    ShellCompanion* owner;
    Reader read;
    Failure failed;
  };

  dbus::BusThread& bus_;
  companion::Events events_;
  dbus::Slot signals_;
  dbus::Slot owner_;
  Subscription closed_;
};

}  // namespace wrenmoor::gnome
