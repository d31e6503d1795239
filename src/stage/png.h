#pragma once

#include <cairo.h>

#include <string>

namespace wrenmoor {

// Encodes `image` as PNG into the file at `path`, replacing what is there.
// True only when the whole file was written; a failure leaves a line on stderr.
bool writePng(cairo_surface_t* image, const std::string& path);

}  // namespace wrenmoor
