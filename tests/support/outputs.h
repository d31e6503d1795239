#pragma once

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <string_view>

#include "support/xvfb.h"

namespace wrenmoor::e2e {

// The first output RandR reports as connected and driving a CRTC, with that
// CRTC and its rectangle in root pixels. Its XID names the display to stage.
struct ActiveOutput {
  xcb_randr_output_t output = 0;
  xcb_randr_crtc_t crtc = 0;
  xcb_rectangle_t pixels{};
};

// Throws std::runtime_error when RandR reports no such output.
ActiveOutput activeOutput(const XConnection& x);
// The output xrandr calls `name`, with its CRTC and rectangle while it drives
// one (crtc XCB_NONE otherwise). Throws std::runtime_error when there is none.
ActiveOutput outputNamed(const XConnection& x, std::string_view name);

}  // namespace wrenmoor::e2e
