/*
 * Makes the D-Bus calls that find KWin and load, start or unload a script in it by name. Replies
 * are read while their message is still held and reduced to a string, a bool or a reason in `why`.
 * A caller replacing a script unloads the old name first and then loads, which tolerates the name
 * lingering for a while.
 */
#include "platform/kwin/kwin_scripting.h"

#include <chrono>
#include <thread>

#include "platform/dbus/bus.h"

namespace wrenmoor::kwin {
namespace {

// How long a script unloaded a moment ago may keep its name.
constexpr int LOAD_TRIES = 50;
constexpr auto LOAD_RETRY = std::chrono::milliseconds(40);

constexpr const char* KWIN = "org.kde.KWin";
constexpr const char* SCRIPTING_PATH = "/Scripting";
constexpr const char* SCRIPTING = "org.kde.kwin.Scripting";

}  // namespace

std::optional<std::string> kwinConnection(sd_bus* bus, std::string& why) {
  dbus::Error error;
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "GetNameOwner", error.get(), &reply, "s", KWIN);
  const dbus::Message owned(reply);
  const char* name = nullptr;
  if (r < 0 || sd_bus_message_read(reply, "s", &name) < 0 || name == nullptr) {
    why = "KWin is not on the session bus: " + dbus::describe(error.get(), r);
    return std::nullopt;
  }
  // `name` points into the reply, so it is copied before `owned` lets the message go.
  return std::string(name);
}

bool scriptLoaded(sd_bus* bus, const std::string& name) {
  dbus::Error error;
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call_method(bus, KWIN, SCRIPTING_PATH, SCRIPTING, "isScriptLoaded", error.get(), &reply, "s",
                                   name.c_str());
  const dbus::Message owned(reply);
  // sd-bus writes a D-Bus boolean into an int, so a bool here would be overrun.
  int loaded = 0;
  return r >= 0 && sd_bus_message_read(reply, "b", &loaded) >= 0 && loaded != 0;
}

// The outcome is dropped: a name that stays listed shows up as a negative id in loadScript.
void unloadScript(sd_bus* bus, const std::string& name) {
  dbus::Error error;
  sd_bus_message* reply = nullptr;
  sd_bus_call_method(bus, KWIN, SCRIPTING_PATH, SCRIPTING, "unloadScript", error.get(), &reply, "s", name.c_str());
  const dbus::Message owned(reply);
}

bool loadScript(sd_bus* bus, const std::string& file, const std::string& name, std::string& why) {
  // A negative id means the name is still taken. Fifty tries with 40 ms after each make 2 seconds
  // of sleep, during which this thread does nothing else; a failed call ends the loop at once.
  for (int tries = 0; tries < LOAD_TRIES; ++tries) {
    dbus::Error error;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus, KWIN, SCRIPTING_PATH, SCRIPTING, "loadDeclarativeScript", error.get(), &reply,
                                     "ss", file.c_str(), name.c_str());
    const dbus::Message owned(reply);
    std::int32_t id = -1;
    if (r < 0 || sd_bus_message_read(reply, "i", &id) < 0) {
      why = "KWin does not load scripts: " + dbus::describe(error.get(), r);
      return false;
    }
    if (id >= 0) {
      dbus::Error started;
      sd_bus_message* ran = nullptr;
      const int s = sd_bus_call_method(bus, KWIN, SCRIPTING_PATH, SCRIPTING, "start", started.get(), &ran, "");
      const dbus::Message ranOwned(ran);
      if (s < 0) why = "KWin does not start its scripts: " + dbus::describe(started.get(), s);
      return s >= 0;
    }
    std::this_thread::sleep_for(LOAD_RETRY);
  }
  why = "KWin keeps a script named " + name + " loaded and will not load another";
  return false;
}

void sendUnload(sd_bus* bus, const std::string& name) {
  sd_bus_message* made = nullptr;
  if (sd_bus_message_new_method_call(bus, &made, KWIN, SCRIPTING_PATH, SCRIPTING, "unloadScript") < 0) return;
  const dbus::Message message(made);
  if (sd_bus_message_append(made, "s", name.c_str()) < 0 || sd_bus_message_set_expect_reply(made, 0) < 0) return;
  // The flush writes out the queued message now, since the bus loop may not run again before the
  // program ends.
  if (sd_bus_send(bus, made, nullptr) >= 0) sd_bus_flush(bus);
}

}  // namespace wrenmoor::kwin
