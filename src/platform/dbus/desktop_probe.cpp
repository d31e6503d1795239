/*
 * Tells the desktop by asking the session bus first and the environment second, so a compositor
 * that owns its name is recognised on X11 too.
 */
#include "platform/dbus/desktop_probe.h"

#include <cstdlib>

#include "platform/dbus/bus.h"

namespace wrenmoor::dbus {
namespace {

bool hasOwner(sd_bus* bus, const char* name) {
  Error error;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         error.get(), &reply, "s", name) < 0)
    return false;
  // Takes over the reply only after success; a failed call leaves it null.
  const Message owned(reply);
  int has = 0;
  return sd_bus_message_read(reply, "b", &has) >= 0 && has != 0;
}

}  // namespace

bool inWaylandSession() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland != nullptr && *wayland != '\0';
}

Desktop probeDesktop() {
  sd_bus* opened = nullptr;
  // Without a bus, or with neither name owned, the environment alone decides.
  if (sd_bus_open_user(&opened) >= 0) {
    const Bus bus(opened);
    if (hasOwner(bus.get(), "org.gnome.Shell")) return Desktop::Gnome;
    if (hasOwner(bus.get(), "org.kde.KWin")) return Desktop::Kwin;
  }
  return inWaylandSession() ? Desktop::OtherWayland : Desktop::X11;
}

}  // namespace wrenmoor::dbus
