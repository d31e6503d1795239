#pragma once

#include <sys/types.h>

#include <string>

#include "base/geometry.h"
#include "base/ids.h"

namespace wrenmoor {

// A display as `--displays` lists it.
struct DisplayListing {
  DisplayId id{};    // what the command line's first argument takes
  std::string name;  // the connector, e.g. "HDMI-1"
  Rect frame;        // points, in the desktop's layout
  double scale = 1;  // pixels per point
};

// An on-screen window as `--windows` lists it.
struct WindowListing {
  WindowId wid{};  // what "exclude" takes
  pid_t pid = 0;   // 0 when unknown
  std::string title;
  std::string app;     // the application's id or class
  Rect frame;          // points, as the user sees the window, decorations included
  bool above = false;  // at or above the stage's level (menus, tooltips, keep-above windows)
};

}  // namespace wrenmoor
