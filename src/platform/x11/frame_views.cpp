/*
 * Keeps a cache of cairo surfaces by mark and sweep: viewOf finds or makes the view of a slot and
 * marks it used, and dropUnused erases the unmarked views and clears the other marks.
 */
#include "platform/x11/frame_views.h"

#include <cairo-xcb.h>

#include <algorithm>

#include "platform/x11/visuals.h"

namespace wrenmoor::x11 {

cairo_surface_t* FrameViews::viewOf(const Surface& frame, const ServerPixmap& pixmap) {
  const auto known = std::find_if(views_.begin(), views_.end(), [&](const View& v) { return v.slot == pixmap.slot; });
  if (known != views_.end()) {
    known->used = true;
    // Replacing the reference lets go of the slot's earlier frame.
    known->frame = std::const_pointer_cast<Surface>(frame.shared_from_this());
    return known->surface.get();
  }
  const int width = frame.width();
  const int height = frame.height();
  const xcb_screen_t& screen = connection_.screen();
  xcb_visualtype_t* visual = visualOf(screen, screen.root_visual);
  if (visual == nullptr) return nullptr;
  CairoSurface view(cairo_xcb_surface_create(connection_.get(), pixmap.id, visual, width, height));
  // Cairo reports failure through an error surface, not a null pointer; such a view is never
  // cached.
  if (cairo_surface_status(view.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  views_.push_back({pixmap.slot, std::move(view), std::const_pointer_cast<Surface>(frame.shared_from_this()), true});
  return views_.back().surface.get();
}

void FrameViews::dropUnused() {
  std::erase_if(views_, [](const View& v) { return !v.used; });
  // A view just used thus survives this call and goes at the next unless asked for again.
  for (View& v : views_) v.used = false;
}

}  // namespace wrenmoor::x11
