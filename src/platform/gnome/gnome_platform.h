#pragma once

#include "platform/companion/companion_platform.h"

namespace wrenmoor::gnome {

// The extension the program ships for GNOME Shell.
inline constexpr const char* EXTENSION_UUID = "wrenmoor-stage@wrenmoor.org";

// The stage on GNOME Shell, drawn by its extension, on Wayland and X11 alike.
// Checks that the extension is installed, enabled and of the program's
// version, and starts the platform (see CompanionPlatform).
companion::Started connectGnome(bool hidden);

}  // namespace wrenmoor::gnome
