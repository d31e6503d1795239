#pragma once

#include <xcb/xcb.h>

#include "layers/cairo_handles.h"
#include "platform/x11/windows/screens.h"

namespace wrenmoor::x11 {

// How to read pixels back from the server.
enum class ReadBack { SharedMemory, Request };

// The pixels of `area` of `drawable` (a window or pixmap of depth 24 or 32) as a
// new cairo image: RGB24 for depth 24, ARGB32 for depth 32. Through MIT-SHM when
// `how` says so and it works, else through GetImage. Waits for the server. Null
// when the server refuses or the depth is another. Any thread that owns `c`.
CairoSurface readPixels(xcb_connection_t* c, ReadBack how, xcb_drawable_t drawable, std::uint8_t depth,
                        const PixelRect& area);

}  // namespace wrenmoor::x11
