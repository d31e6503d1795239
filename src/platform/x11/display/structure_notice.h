#pragma once

#include <xcb/xcb.h>

#include <optional>

namespace wrenmoor::x11 {

// The window a structure event (create, destroy, map, unmap, configure,
// reparent, gravity, circulate) was reported on: the root for its children's
// events, the window itself for one followed on its own. Nothing for any
// other event.
std::optional<xcb_window_t> structureNoticeOn(const xcb_generic_event_t& event);

}  // namespace wrenmoor::x11
