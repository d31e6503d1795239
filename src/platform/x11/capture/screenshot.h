#pragma once

#include <xcb/randr.h>

#include <cstdint>

#include "platform/frame.h"
#include "platform/geometry.h"
#include "platform/x11/capture/capture_connection.h"

namespace wrenmoor::x11 {

// The whole of `output` as the screen shows it now, every window included (the
// stage's panel too), at `size` pixels, with the pointer's cursor drawn over it
// when `cursor`. Read back through MIT-SHM where the server offers it. Nothing,
// with `error` set to a capture error code, when it cannot be taken.
SurfaceRef takeScreenshot(const CaptureConnection& connection, xcb_randr_output_t output, PixelSize size, bool cursor,
                          std::int64_t& error);

}  // namespace wrenmoor::x11
