#pragma once

#include <optional>
#include <vector>

#include "platform/listing.h"
#include "platform/x11/display/display.h"

namespace wrenmoor::x11 {

// The windows on screen, front to back, as applications know them (a managed
// client stands for its frame, at the frame's place): their owner's pid
// (X-Resource, else _NET_WM_PID), title (_NET_WM_NAME, else WM_NAME), class
// (WM_CLASS's second part), frame in points at `scale` pixels a point, and
// whether they sit at the stage's level (override-redirect). Windows that lie
// on no output (a toolkit's or a window manager's helper out of sight) are
// not listed. Nothing when the
// connection broke. A few round trips, batched, waited for. Display thread.
std::optional<std::vector<WindowListing>> listWindows(const Display& display, const std::vector<PixelRect>& outputs,
                                                      double scale);

}  // namespace wrenmoor::x11
