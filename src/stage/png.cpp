#include "stage/png.h"

#include <cstdio>

namespace wrenmoor {

bool writePng(cairo_surface_t* image, const std::string& path) {
  // The C API would stop at a NUL and write to a different, shorter path.
  if (!image || path.empty() || path.find('\0') != std::string::npos) {
    std::fprintf(stderr, "wrenmoor-stage: no PNG written: %s\n", image ? "unusable path" : "no image");
    return false;
  }
  const cairo_status_t status = cairo_surface_write_to_png(image, path.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "wrenmoor-stage: cannot write PNG %s: %s\n", path.c_str(), cairo_status_to_string(status));
    return false;
  }
  return true;
}

}  // namespace wrenmoor
