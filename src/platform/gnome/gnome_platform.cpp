/*
 * Brings up the stage on GNOME Shell in steps, each of which can end in an Unavailable with text
 * for the user. connectGnome() opens the bus thread, has extensionInfo() query the shell on it,
 * and lets problemOf() translate the reported state into advice. Only when there is no problem
 * does the bus move on to CompanionPlatform::start(), along with the function that makes the
 * companion.
 */
#include "platform/gnome/gnome_platform.h"

#include <cstring>

#include "base/diagnostics.h"
#include "platform/dbus/bus.h"
#include "platform/gnome/shell_companion.h"

namespace wrenmoor::gnome {

using companion::Unavailable;

namespace {

// The extension as GNOME Shell reports it: GetExtensionInfo's dictionary.
struct ExtensionInfo {
  bool known = false;  // the shell knows it: installed before the session began
  double state = 0;    // 1 enabled, 2 disabled, 3 error, 4 out of date, 6 initialized
  std::string error;
};

// Bus thread, at start-up only: the one call waits for its answer.
std::optional<ExtensionInfo> extensionInfo(sd_bus* bus) {
  dbus::Error error;
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call_method(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions",
                                   "GetExtensionInfo", error.get(), &reply, "s", EXTENSION_UUID);
  // Owned before the result is looked at, so that every return below frees it. The strings read
  // from it point into the message, which is why `error` is copied.
  const dbus::Message owned(reply);
  if (r < 0) {
    diagnose("cannot ask GNOME Shell about its extensions: " + dbus::describe(error.get(), r));
    return std::nullopt;
  }
  ExtensionInfo info;
  if (sd_bus_message_enter_container(reply, 'a', "{sv}") < 0) return std::nullopt;
  // Each entry must be read to its end before its container can be left, hence the skip for keys
  // not used here. An empty dictionary never enters the loop and leaves `known` false, which
  // problemOf() reports as not installed.
  while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(reply, "s", &key) < 0) return std::nullopt;
    info.known = true;
    // A state that cannot be read as a double falls through to the skip and leaves info.state at
    // 0.
    if (std::strcmp(key, "state") == 0 && sd_bus_message_read(reply, "v", "d", &info.state) >= 0) {
    } else if (std::strcmp(key, "error") == 0) {
      const char* text = nullptr;
      if (sd_bus_message_read(reply, "v", "s", &text) >= 0 && text != nullptr) info.error = text;
    } else if (sd_bus_message_skip(reply, "v") < 0) {
      return std::nullopt;
    }
    if (sd_bus_message_exit_container(reply) < 0) return std::nullopt;
  }
  return info;
}

// What to tell a user whose extension cannot serve, and how to mend it.
std::optional<std::string> problemOf(const ExtensionInfo& info) {
  const std::string uuid = EXTENSION_UUID;
  if (!info.known)
    return "GNOME Shell has no extension " + uuid +
           ": install wrenmoor-stage's package (or run cmake --install), then log out and in again (GNOME Shell "
           "43 and 44 on Wayland load a new extension only at a new login), and run gnome-extensions enable " +
           uuid;
  if (info.state == 1) return std::nullopt;
  if (info.state == 2 || info.state == 6)
    return "GNOME Shell's extension " + uuid + " is disabled: run gnome-extensions enable " + uuid +
           " (and gsettings set org.gnome.shell disable-user-extensions false)";
  if (info.state == 4)
    return "GNOME Shell's extension " + uuid +
           " is not made for this version of GNOME Shell: install wrenmoor-stage's " + "package built for it";
  // Reached by state 3 and by any number not handled above, including the initial 0; the shell's
  // own error text is added when there is one.
  return "GNOME Shell's extension " + uuid + " failed to start" + (info.error.empty() ? "" : ": " + info.error);
}

}  // namespace

companion::Started connectGnome(bool hidden) {
  auto bus = dbus::BusThread::open();
  if (!bus) return Unavailable{"the session bus cannot be reached"};
  // Refers to the BusThread itself, not to the pointer that is moved away below. An early return
  // destroys `bus`, which stops and joins the thread.
  dbus::BusThread& b = *bus;
  const auto info = b.call([&b] { return extensionInfo(b.bus()); });
  if (!info)
    return Unavailable{"GNOME Shell does not say whether its extension " + std::string(EXTENSION_UUID) + " runs"};
  if (const auto problem = problemOf(*info)) return Unavailable{*problem};
  return companion::CompanionPlatform::start(
      std::move(bus),
      [](dbus::BusThread& on) -> std::unique_ptr<companion::Companion> { return ShellCompanion::create(on); }, hidden);
}

}  // namespace wrenmoor::gnome
