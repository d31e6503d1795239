#pragma once

#include <xcb/xcb.h>

namespace wrenmoor::x11 {

// A 32-bit TrueColor visual of `screen` whose colour masks leave the top byte
// to alpha; null when the screen offers none.
xcb_visualtype_t* argbVisual(const xcb_screen_t& screen);
// The description of visual `id` of `screen`; null when the screen has no such visual.
xcb_visualtype_t* visualOf(const xcb_screen_t& screen, xcb_visualid_t id);

}  // namespace wrenmoor::x11
