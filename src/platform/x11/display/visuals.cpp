/*
 * Searches the screen's visuals, which xcb lists grouped by depth; the pointers returned point
 * into the connection's setup data, so they must not be freed and die with the connection.
 */
#include "platform/x11/display/visuals.h"

namespace wrenmoor::x11 {

xcb_visualtype_t* argbVisual(const xcb_screen_t& screen) {
  for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0; xcb_depth_next(&depths)) {
    if (depths.data->depth != 32) continue;
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0; xcb_visualtype_next(&visuals)) {
      xcb_visualtype_t& v = *visuals.data;
      // The masks cover the low 24 bits, 0xffffff together, leaving bits 24 to 31 of the 32-bit
      // pixel unclaimed by colour.
      if (v._class == XCB_VISUAL_CLASS_TRUE_COLOR && v.red_mask == 0xff0000 && v.green_mask == 0xff00 &&
          v.blue_mask == 0xff)
        return &v;
    }
  }
  return nullptr;
}

// Searches every depth, as an id alone does not tell which depth lists it.
xcb_visualtype_t* visualOf(const xcb_screen_t& screen, xcb_visualid_t id) {
  for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem > 0; xcb_depth_next(&depths))
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0; xcb_visualtype_next(&visuals))
      if (visuals.data->visual_id == id) return visuals.data;
  return nullptr;
}

}  // namespace wrenmoor::x11
