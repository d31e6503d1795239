#pragma once

#include "layers/surface.h"

namespace wrenmoor {

// The still picture shown in place of captured frames: a light-to-dark blue
// diagonal gradient from the bottom-left to the top-right corner, a red 40-pixel
// square in the top-left corner and a green one in the bottom-right corner, on a
// `width` × `height` ARGB32 image. Null when the image cannot be made.
SurfaceRef drawSimulatedPicture(int width, int height);

}  // namespace wrenmoor
