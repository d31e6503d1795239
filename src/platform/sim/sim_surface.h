#pragma once

#include "platform/frame.h"
#include "platform/geometry.h"

namespace wrenmoor {

// An image surface of `size` filled with `fill`: a frame or screenshot for tests.
SurfaceRef makeSimSurface(PixelSize size, Colour fill);

}  // namespace wrenmoor
