#pragma once

#include <xcb/xcb.h>

#include <optional>

#include "platform/x11/connection.h"

namespace wrenmoor::x11 {

// Whether a compositing manager runs on the connection's screen: by convention
// it owns the selection _NET_WM_CM_S<screen number>. Without one an ARGB window
// is copied to the screen, not blended with what lies below. Main thread only.
class CompositorPresence {
 public:
  // Interns the selection's name and asks XFixes to tell `window`'s client of
  // every change of its owner. Nothing, with a reason on stderr, when the
  // server refuses.
  static std::optional<CompositorPresence> watch(const Connection& connection, xcb_window_t window);

  // Asks the server now whether the selection has an owner (one round trip).
  // False on a broken connection.
  bool present() const;
  // When `event` tells of a new owner of the selection (or of none): whether
  // there is one now. Nothing for every other event.
  std::optional<bool> changedBy(const xcb_generic_event_t& event) const;

 private:
  CompositorPresence(const Connection& connection, xcb_atom_t selection, std::uint8_t xfixesFirstEvent)
      : connection_(&connection), selection_(selection), xfixesFirstEvent_(xfixesFirstEvent) {}

  const Connection* connection_;
  xcb_atom_t selection_;
  std::uint8_t xfixesFirstEvent_;
};

}  // namespace wrenmoor::x11
