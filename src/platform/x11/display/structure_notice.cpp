/*
 * Maps a structure event to the window it was reported on, by reading the matching field of the
 * event's concrete type.
 */
#include "platform/x11/display/structure_notice.h"

namespace wrenmoor::x11 {
namespace {

// Reinterprets without checking: the caller must have matched response_type to Notice first.
template <typename Notice>
const Notice& as(const xcb_generic_event_t& event) {
  return reinterpret_cast<const Notice&>(event);
}

}  // namespace

std::optional<xcb_window_t> structureNoticeOn(const xcb_generic_event_t& event) {
  // The top bit marks events sent by another client; masking it makes 0x92 count as 0x12, an unmap
  // notice. Errors have type 0 and fall to the default.
  switch (event.response_type & 0x7f) {
    case XCB_CREATE_NOTIFY:
      // A create notice has no `event` field; it is reported on the parent.
      return as<xcb_create_notify_event_t>(event).parent;
    case XCB_DESTROY_NOTIFY:
      return as<xcb_destroy_notify_event_t>(event).event;
    case XCB_MAP_NOTIFY:
      return as<xcb_map_notify_event_t>(event).event;
    case XCB_UNMAP_NOTIFY:
      return as<xcb_unmap_notify_event_t>(event).event;
    case XCB_CONFIGURE_NOTIFY:
      return as<xcb_configure_notify_event_t>(event).event;
    case XCB_REPARENT_NOTIFY:
      return as<xcb_reparent_notify_event_t>(event).event;
    case XCB_GRAVITY_NOTIFY:
      return as<xcb_gravity_notify_event_t>(event).event;
    case XCB_CIRCULATE_NOTIFY:
      return as<xcb_circulate_notify_event_t>(event).event;
    default:
      return std::nullopt;
  }
}

}  // namespace wrenmoor::x11
