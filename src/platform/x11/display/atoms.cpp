/*
 * Interns the atoms in two passes over one table that pairs each name with the member it fills:
 * the first sends the requests, the second reads the replies by the same index. One failed reply
 * empties the whole result, so a caller never holds a partly filled Atoms.
 */
#include "platform/x11/display/atoms.h"

#include <array>
#include <string>

#include "base/diagnostics.h"

namespace wrenmoor::x11 {

std::optional<Atoms> Atoms::intern(const Connection& connection) {
  Atoms atoms;
  const std::string xsettings = "_XSETTINGS_S" + std::to_string(connection.screenNumber());
  // The table holds views, so `xsettings` has to stay a named string that outlives it. The count
  // must match the entries: a larger one leaves an empty name with a null member pointer.
  const std::array<std::pair<std::string_view, xcb_atom_t Atoms::*>, 11> names{{
      {"_NET_WM_NAME", &Atoms::netWmName},
      {"UTF8_STRING", &Atoms::utf8String},
      {"_NET_WM_WINDOW_TYPE", &Atoms::netWmWindowType},
      {"_NET_WM_WINDOW_TYPE_DOCK", &Atoms::netWmWindowTypeDock},
      {"_NET_WM_PID", &Atoms::netWmPid},
      {xsettings, &Atoms::xsettingsSelection},
      {"_XSETTINGS_SETTINGS", &Atoms::xsettingsSettings},
      {"_XROOTPMAP_ID", &Atoms::rootPixmap},
      {"WM_STATE", &Atoms::wmState},
      {"_NET_CLIENT_LIST", &Atoms::netClientList},
      {"_WRENMOOR_STAGE_PANEL", &Atoms::stagePanel},
  }};

  xcb_connection_t* c = connection.get();
  std::array<xcb_intern_atom_cookie_t, names.size()> cookies{};
  for (std::size_t i = 0; i < names.size(); ++i)
    cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(names[i].first.size()), names[i].first.data());
  bool complete = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Every reply is read, even after a failure, so that none is left queued.
    const auto answer = awaitReply(c, cookies[i], xcb_intern_atom_reply);
    if (answer)
      atoms.*names[i].second = answer->atom;
    else
      complete = false;
  }
  if (!complete) {
    diagnose("the X server did not intern the atoms it needs");
    return std::nullopt;
  }
  return atoms;
}

}  // namespace wrenmoor::x11
