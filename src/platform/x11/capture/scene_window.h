#pragma once

#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/geometry.h"
#include "platform/x11/display/connection.h"

namespace wrenmoor::x11 {

// One child of the root as the scene last read it, with the server resources
// the scene holds for it.
struct SceneWindow {
  xcb_window_t id = 0;
  PixelRect outer;  // the border's outer edge, root pixels
  int border = 0;
  bool viewable = false;
  bool overrideRedirect = false;
  // Its WM_TRANSIENT_FOR, as read when it was first seen or last mapped.
  xcb_window_t transientFor = XCB_NONE;
  bool drawable = false;  // InputOutput with a picture format
  bool stagePanel = false;
  bool redirected = false;  // by this client
  // Its pixmap cannot be named while it stays as it is: a window the server
  // never redirects, such as a compositing manager's overlay window.
  bool unnamable = false;
  bool damaged = false;  // DamageNotify events came since its damage was last subtracted
  // The first DamageNotify events of its damage object, still to come, report
  // the whole window, as the server does for an object made on a viewable window.
  bool creationReport = false;
  xcb_visualid_t visual = 0;
  bool argb = false;   // its pixels carry alpha
  bool alpha = false;  // and are drawn with it: where a compositing manager blends them
  // Its bounding shape, relative to the border's outer edge, when it is
  // shaped: only those pixels are its own, and only those are drawn.
  std::optional<std::vector<PixelRect>> shape;
  OwnedXid<xcb_damage_destroy> damage;
  OwnedXid<xcb_free_pixmap> pixmap;
  OwnedXid<xcb_render_free_picture> picture;
  // The transform its picture has now, so that it is sent only when it changes.
  double transform[4] = {1, 0, 1, 0};

  // On the screen with pixels the scene can draw.
  bool shown() const { return viewable && drawable && !unnamable; }
};

// `r` as an X rectangle, held to what the protocol can carry.
inline xcb_rectangle_t xRectangle(const PixelRect& r) {
  return {static_cast<std::int16_t>(std::clamp(r.x, -32768, 32767)),
          static_cast<std::int16_t>(std::clamp(r.y, -32768, 32767)),
          static_cast<std::uint16_t>(std::clamp(r.width, 0, 65535)),
          static_cast<std::uint16_t>(std::clamp(r.height, 0, 65535))};
}

}  // namespace wrenmoor::x11
