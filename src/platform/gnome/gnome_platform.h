#pragma once

#include <memory>
#include <string>
#include <variant>

#include "platform/companion/companion_platform.h"

namespace wrenmoor::gnome {

// The extension the program ships for GNOME Shell.
inline constexpr const char* EXTENSION_UUID = "wrenmoor-stage@wrenmoor.org";

// Why the GNOME backend cannot run: what a stderr line tells the user, and
// whether the X11 capture may stand in (a GNOME session on X11 whose
// extension is missing).
struct Unavailable {
  std::string why;
};

// The stage on GNOME Shell, drawn by its extension, on Wayland and X11 alike.
// Checks that the extension is installed, enabled and of the program's
// version, and starts the platform (see CompanionPlatform).
std::variant<std::unique_ptr<companion::CompanionPlatform>, Unavailable> connectGnome(bool hidden);

}  // namespace wrenmoor::gnome
