#pragma once

#include <optional>
#include <string_view>

namespace wrenmoor::kwin {

// KDE's "animation speed": kdeglobals' [KDE] AnimationDurationFactor, which
// KWin multiplies its animations' durations by; 0 turns them off. Nothing
// when `kdeglobals` (the file's text) does not set it.
std::optional<double> animationFactorIn(std::string_view kdeglobals);

// Whether KDE animates, as the user's kdeglobals (in XDG_CONFIG_HOME, else
// ~/.config) says, or else the system's (XDG_CONFIG_DIRS, else /etc/xdg):
// true unless the factor found is 0. Reads the files each time: KDE's
// settings tell of a change (org.kde.kconfig.notify ConfigChanged on
// /kdeglobals) but not of the value.
bool kdeAnimates();

}  // namespace wrenmoor::kwin
