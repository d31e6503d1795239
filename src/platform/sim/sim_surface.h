#pragma once

#include "base/geometry.h"
#include "layers/surface.h"

namespace wrenmoor {

// An image surface of `size` filled with `fill`: a frame or screenshot for tests.
SurfaceRef makeSimSurface(PixelSize size, Colour fill);

}  // namespace wrenmoor
