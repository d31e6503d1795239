#pragma once

#include <xcb/xcb.h>

#include <vector>

#include "support/deadline.h"
#include "support/screen_image.h"
#include "support/stage_process.h"
#include "support/xvfb.h"

namespace wrenmoor::e2e {

// What the screen shows at `pixel` (the top-left of that rectangle) while
// `stage` fades out after "leave", sampled in order about once a millisecond
// (more often than the program makes frames) from now until the stage's stdout
// has ended or `deadline` has passed. The stage's lines are read and dropped
// meanwhile, so it never waits to write them; whether and how it exited is the
// caller's to ask.
std::vector<Rgb> sampleFade(StageProcess& stage, const XConnection& x, xcb_rectangle_t pixel, Deadline deadline);

}  // namespace wrenmoor::e2e
