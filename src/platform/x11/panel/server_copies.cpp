/*
 * Looks images up by address in a list of pairs, image and copy. Each lookup marks its pair, and a
 * sweep drops the pairs left unmarked.
 */
#include "platform/x11/panel/server_copies.h"

#include <algorithm>

namespace wrenmoor::x11 {

cairo_surface_t* ServerCopies::copyOf(const Surface& contents) {
  cairo_surface_t* image = contents.get();
  if (cairo_surface_get_type(image) != CAIRO_SURFACE_TYPE_IMAGE) return nullptr;
  const auto known =
      std::find_if(copies_.begin(), copies_.end(), [image](const Copy& c) { return c.image.get() == image; });
  if (known != copies_.end()) {
    known->used = true;
    return known->copy.get();
  }
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  CairoSurface copy(cairo_surface_create_similar(target_, cairo_surface_get_content(image), width, height));
  if (cairo_surface_status(copy.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  {
    const CairoContext cr(cairo_create(copy.get()));
    cairo_set_source_surface(cr.get(), image, 0, 0);
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr.get());
    // A failed copy is not recorded, so the next call for the same image tries again.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  }
  copies_.push_back({CairoSurface(cairo_surface_reference(image)), std::move(copy), true});
  return copies_.back().copy.get();
}

void ServerCopies::dropUnused() {
  std::erase_if(copies_, [](const Copy& c) { return !c.used; });
  // Clearing the marks starts the next round: an image asked for in round 1 but not in round 2
  // outlives the first sweep and goes at the second.
  for (Copy& c : copies_) c.used = false;
}

}  // namespace wrenmoor::x11
