#pragma once

#include <cairo.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "layers/cairo_handles.h"

namespace wrenmoor {

// The bytes of one PNG file.
class PngBytes {
 public:
  PngBytes(unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  std::span<const unsigned char> bytes() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<unsigned char, Free<std::free>> data_;
  std::size_t size_;
};

// Any thread. `image`, a cairo ARGB32 or RGB24 image, as a PNG: straight
// (not premultiplied) RGBA for ARGB32, RGB for RGB24, 8 bits a channel,
// compressed for speed. Nothing for another format or when encoding fails.
std::optional<PngBytes> encodePng(cairo_surface_t* image);

// Any thread. Encodes `image` as PNG into the regular file at `path`, replacing
// what is there only once the whole file is written (see replaceFile). True
// only when the whole file was written; a failure leaves a line on stderr.
bool writePng(cairo_surface_t* image, const std::string& path);

}  // namespace wrenmoor
