#pragma once

#include <xcb/xcb.h>

#include <optional>

#include "platform/x11/display/connection.h"

namespace wrenmoor::x11 {

// The atoms the backend speaks of beyond the predefined ones.
struct Atoms {
  xcb_atom_t netWmName = XCB_ATOM_NONE;
  xcb_atom_t utf8String = XCB_ATOM_NONE;
  xcb_atom_t netWmWindowType = XCB_ATOM_NONE;
  xcb_atom_t netWmWindowTypeDock = XCB_ATOM_NONE;
  xcb_atom_t netWmPid = XCB_ATOM_NONE;
  xcb_atom_t xsettingsSelection = XCB_ATOM_NONE;  // _XSETTINGS_S<screen number>
  xcb_atom_t xsettingsSettings = XCB_ATOM_NONE;
  xcb_atom_t rootPixmap = XCB_ATOM_NONE;     // _XROOTPMAP_ID: the desktop's background, where one is set
  xcb_atom_t wmState = XCB_ATOM_NONE;        // WM_STATE: set by a window manager on each client it manages
  xcb_atom_t netClientList = XCB_ATOM_NONE;  // _NET_CLIENT_LIST: the clients a window manager manages
  // _WRENMOOR_STAGE_PANEL: set on every stage's panel, so that each capture
  // leaves out the panels of other stages as it does its own.
  xcb_atom_t stagePanel = XCB_ATOM_NONE;

  // Interns them all in one round trip. Returns std::nullopt, with a reason on stderr,
  // when the server did not answer every request.
  static std::optional<Atoms> intern(const Connection& connection);
};

}  // namespace wrenmoor::x11
