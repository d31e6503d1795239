#pragma once

#include <systemd/sd-bus.h>

#include <optional>
#include <string>

namespace wrenmoor::kwin {

// KWin's own D-Bus calls the program makes: who KWin is, and its scripts
// (org.kde.kwin.Scripting at /Scripting). Each but sendUnload waits for its
// answer: bus thread, at start-up.

// The unique name of the connection that owns org.kde.KWin; nothing, with
// `why` told, when none does.
std::optional<std::string> kwinConnection(sd_bus* bus, std::string& why);
bool scriptLoaded(sd_bus* bus, const std::string& name);
void unloadScript(sd_bus* bus, const std::string& name);
// Loads the declarative script `file` as `name` and starts it. KWin refuses
// a name still listed, as a script unloaded a moment ago is until KWin's loop
// deletes it: it tries again for about two seconds. False, with `why` told,
// when KWin does not load or start it.
bool loadScript(sd_bus* bus, const std::string& file, const std::string& name, std::string& why);
// Asks KWin to unload the script `name` and sends the request before it
// returns, waiting for no answer: for a program on its way out.
void sendUnload(sd_bus* bus, const std::string& name);

}  // namespace wrenmoor::kwin
