/*
 * Asks the server once, with requests that wait, who owns the selection named after the screen,
 * then keeps that answer current from XFixes events. An object comes only from watch(), once the
 * name is interned and the events are selected. From then on changedBy() has to be handed the
 * connection's events, since nothing else updates what present() returns.
 */
#include "platform/x11/windows/compositor_presence.h"

#include <xcb/xfixes.h>

#include <string>

#include "base/diagnostics.h"

namespace wrenmoor::x11 {

std::optional<CompositorPresence> CompositorPresence::watch(const Connection& connection) {
  const xcb_window_t window = connection.root();
  xcb_connection_t* c = connection.get();
  const std::string name = "_NET_WM_CM_S" + std::to_string(connection.screenNumber());
  const auto atom =
      awaitReply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), xcb_intern_atom_reply);
  if (!atom) {
    diagnose("cannot intern " + name + (atom.error ? ": " + describe(*atom.error) : std::string()));
    return std::nullopt;
  }
  // Ownership can also end with the owner's window or its connection, so those two notices are
  // selected as well.
  const std::uint32_t changes = XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE;
  if (const auto error = checkRequest(c, xcb_xfixes_select_selection_input_checked(c, window, atom->atom, changes))) {
    diagnose("cannot follow the owner of " + name + ": " + describe(*error));
    return std::nullopt;
  }
  // Asked after the events were selected, so that no change falls between.
  const auto owner = awaitReply(c, xcb_get_selection_owner(c, atom->atom), xcb_get_selection_owner_reply);
  // Known to be there: the backend does not start without XFixes.
  const std::uint8_t firstEvent = xcb_get_extension_data(c, &xcb_xfixes_id)->first_event;
  // A failed owner query counts as no owner; a later event can still correct it.
  return CompositorPresence(atom->atom, firstEvent, owner && owner->owner != XCB_NONE);
}

std::optional<bool> CompositorPresence::changedBy(const xcb_generic_event_t& event) {
  if ((event.response_type & 0x7f) != xfixesFirstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) return std::nullopt;
  const auto& notice = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
  if (notice.selection != selection_) return std::nullopt;
  // Only a set notice can name an owner, and one with owner None means the selection was given up.
  present_ = notice.subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER && notice.owner != XCB_NONE;
  return present_;
}

}  // namespace wrenmoor::x11
