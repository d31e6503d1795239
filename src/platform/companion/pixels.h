#pragma once

#include <cairo.h>

#include <cstddef>
#include <optional>

#include "base/geometry.h"
#include "base/unique_fd.h"
#include "layers/cairo_handles.h"
#include "platform/companion/companion.h"

namespace wrenmoor::companion {

// Far beyond any monitor, and well inside what the sizes' products can hold.
constexpr int LARGEST_SIDE = 16384;

// Whether an image of `width` × `height` pixels is one to make or read.
inline bool sensibleSize(int width, int height) {
  return width > 0 && height > 0 && width <= LARGEST_SIDE && height <= LARGEST_SIDE;
}

// `size` bytes written at, or read from, offset 0 of memory file `fd`,
// whatever its own offset; false when fewer could be.
bool writeAtStart(int fd, const unsigned char* data, std::size_t size);
bool readAtStart(int fd, unsigned char* into, std::size_t size);

// A memory file (memfd) of its own, named `name` for /proc, `bytes` long (of
// zeros); an empty one when it cannot be made.
UniqueFd memoryFile(const char* name, std::size_t bytes = 0);

// Room for `size` pixels of straight RGBA rows, as a read-back writes them.
inline std::size_t rgbaBytes(PixelSize size) {
  return static_cast<std::size_t>(size.width > 0 ? size.width : 0) *
         static_cast<std::size_t>(size.height > 0 ? size.height : 0) * 4;
}

// `image` (ARGB32) copied into a memory file, as the companion takes pixels.
// Nothing when the file cannot be made or written.
std::optional<Pixels> pixelsOf(cairo_surface_t* image);

// The straight RGBA rows the companion wrote into `memory`, as `written`
// says, as an ARGB32 image. Null when the file holds fewer bytes than that,
// or the sizes are beyond reason.
CairoSurface imageFrom(int memory, const Written& written);

// `image` stretched to `size`, as the X11 capture fills a frame: the
// companion answers a read-back in the monitor's shape, and no larger than
// its pixels, whatever size was asked. `image` itself when it has that size;
// null when `image` is or a new one cannot be made.
CairoSurface stretchedTo(CairoSurface image, PixelSize size);

}  // namespace wrenmoor::companion
