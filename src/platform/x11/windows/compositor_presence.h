#pragma once

#include <xcb/xcb.h>

#include <optional>

#include "platform/x11/display/connection.h"

namespace wrenmoor::x11 {

// Whether a compositing manager runs on the connection's screen: by convention
// it owns the selection _NET_WM_CM_S<screen number>. Without one an ARGB window
// is copied to the screen, not blended with what lies below. Display thread only.
class CompositorPresence {
 public:
  // Interns the selection's name, asks XFixes to tell this client of every
  // change of its owner and asks who owns it now (round trips: for start-up).
  // Nothing, with a reason on stderr, when the server refuses.
  static std::optional<CompositorPresence> watch(const Connection& connection);

  // Whether the selection has an owner, as the server last told: never waits.
  bool present() const { return present_; }
  // When `event` tells of a new owner of the selection (or of none): whether
  // there is one now, as present() says from now on. Nothing for every other event.
  std::optional<bool> changedBy(const xcb_generic_event_t& event);

 private:
  CompositorPresence(xcb_atom_t selection, std::uint8_t xfixesFirstEvent, bool present)
      : selection_(selection), xfixesFirstEvent_(xfixesFirstEvent), present_(present) {}

  xcb_atom_t selection_;
  std::uint8_t xfixesFirstEvent_;
  bool present_;
};

}  // namespace wrenmoor::x11
