#pragma once

#include <string_view>

namespace wrenmoor::x11 {

// Pixels per point from the resource database text of RESOURCE_MANAGER (as xrdb
// writes it): the last "Xft.dpi" entry's value / 96, or 1 when there is none or
// it is not a positive number. Never below 1: the display in points is its CRTC
// rectangle divided by this, and a display larger in points than in pixels would
// leave part of the layout off the panel.
double backingScaleFrom(std::string_view resources);

}  // namespace wrenmoor::x11
