#pragma once

#include <vector>

#include "layers/surface.h"

namespace wrenmoor::x11 {

// Copies on the X server of the images a frame draws as layer contents. Cairo's
// xcb backend sends an image source's pixels to the server again at every draw
// (8 MB a frame at 1920 × 1080, the larger part of a frame's cost); a copy made
// once is drawn from instead. An image's pixels are taken to stay as they were
// while it is a layer's contents, as the simulated picture's do. Surfaces that
// already live on the server are drawn as they are. Main thread only.
class ServerCopies {
 public:
  // Copies are made like `target`, a surface on the server they are drawn to.
  explicit ServerCopies(cairo_surface_t* target) : target_(target) {}

  // The copy of `contents` when it is an image, made at its first use; null for
  // any other surface, or when no copy can be made.
  cairo_surface_t* copyOf(const Surface& contents);
  // Drops the copies of images not asked for since the last call.
  void dropUnused();

 private:
  struct Copy {
    // Held so that the image's address cannot name another image while its copy is kept.
    CairoSurface image;
    CairoSurface copy;
    bool used = true;
  };

  cairo_surface_t* target_;
  std::vector<Copy> copies_;
};

}  // namespace wrenmoor::x11
