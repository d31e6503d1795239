#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/ids.h"
#include "platform/companion/companion_platform.h"

namespace wrenmoor::kwin {

// The stage on KDE Plasma, drawn by the KWin script the program ships, on
// Wayland and X11 alike. Finds the installed script (see findScript), copies
// it into a private folder with a peer.js naming this program, unloads a
// script of the same name that a program which died left behind, loads it
// into KWin (org.kde.kwin.Scripting), waits for it to ask for work and starts
// the platform (see CompanionPlatform). The script is loaded under a name of
// `display` (a stage's, so that a later program on the same monitor finds
// what this one left) or, for a listing, of this process. When the program
// ends in an orderly way it unloads the script; on any other end the script
// unloads itself, as it finds the program's name gone from the bus.
companion::Started connectKwin(bool hidden, std::optional<DisplayId> display);

}  // namespace wrenmoor::kwin
