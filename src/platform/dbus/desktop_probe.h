#pragma once

namespace wrenmoor::dbus {

// Whose desktop the program runs on, as the session bus and the environment tell.
enum class Desktop {
  Gnome,         // GNOME Shell owns org.gnome.Shell (on Wayland or X11)
  Kwin,          // KWin owns org.kde.KWin (on Wayland or X11)
  OtherWayland,  // a Wayland session of another compositor
  X11,           // an X server to capture from, or nothing known
};

// Main thread, at start-up: asks the session bus who owns the compositors'
// names (a round trip or two), then looks at WAYLAND_DISPLAY.
Desktop probeDesktop();

// True when WAYLAND_DISPLAY names a Wayland display.
bool inWaylandSession();

}  // namespace wrenmoor::dbus
