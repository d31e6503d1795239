#pragma once

#include <xcb/randr.h>

#include <optional>

#include "platform/x11/screens.h"

namespace wrenmoor::x11 {

// The rectangle, in root pixels, of the CRTC that `output` drives; nothing when
// it is not connected or drives no active CRTC. Two round trips.
std::optional<PixelRect> outputRect(xcb_connection_t* c, xcb_randr_output_t output);

}  // namespace wrenmoor::x11
