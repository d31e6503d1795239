#pragma once

#include <xcb/randr.h>

#include <cstdint>
#include <variant>

#include "base/geometry.h"
#include "layers/surface.h"
#include "platform/x11/capture/capture_errors.h"
#include "platform/x11/display/display.h"
#include "platform/x11/windows/screens.h"

namespace wrenmoor::x11 {

// The whole of `output` as the screen shows it now, every window included (the
// stage's panel too), at `size` pixels, with the pointer's cursor drawn over it
// when `cursor`. Read back through MIT-SHM where the server offers it; a few
// round trips, waited for. Display thread.
std::variant<SurfaceRef, CaptureFailure> takeScreenshot(Display& display, const Screens& screens, DisplayId output,
                                                        PixelSize size, bool cursor);

}  // namespace wrenmoor::x11
