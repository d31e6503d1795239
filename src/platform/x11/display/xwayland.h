#pragma once

#include <xcb/xcb.h>

#include <string>
#include <vector>

namespace wrenmoor::x11 {

// What an X server shows of being Xwayland: the X server a Wayland compositor
// runs for its X clients, from which no Wayland window can be seen or captured.
struct XwaylandSigns {
  bool extension = false;                // the XWAYLAND extension, offered from Xwayland 23.1 on
  std::vector<std::string> outputNames;  // of the RandR outputs; older Xwayland names them XWAYLAND0, ...
  bool randrEmulation = false;           // an output carries Xwayland's "RANDR Emulation" property
};

// True when `signs` show Xwayland: the extension, an output named "XWAYLAND"
// and a number, or the property.
bool isXwayland(const XwaylandSigns& signs);

// Reads the signs from the server behind `c`, whose RandR version must have
// been agreed: two round trips (the extension, the atom and the outputs
// together; then each output's name and property, unless the extension
// already answered). On the thread that owns `c`. A broken connection shows no sign.
XwaylandSigns readXwaylandSigns(xcb_connection_t* c, xcb_window_t root);

}  // namespace wrenmoor::x11
