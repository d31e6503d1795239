#pragma once

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <functional>
#include <optional>
#include <vector>

#include "platform/geometry.h"
#include "platform/window_service.h"
#include "platform/x11/connection.h"
#include "platform/x11/extensions.h"

namespace wrenmoor::x11 {

// A rectangle in root-window pixels.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// `points` at `scale` pixels per point, rounded to whole pixels.
PixelRect toPixels(const Rect& points, double scale);

// The RandR outputs as screens, and the notices of their changes. Main thread only.
class Screens {
 public:
  // Selects RandR's screen, CRTC and output change notices on the root window.
  Screens(const Connection& connection, const Extensions& extensions);

  // Every connected output that drives an active CRTC, in the server's order:
  // display = the output's XID, frame = the CRTC's rectangle / scale. Empty once
  // the connection broke.
  std::vector<ScreenInfo> read();
  // Pixels per point as the latest read() found it (read now if there was none).
  double scale();
  // `changed` runs on the main thread after each change notice, and once when
  // the connection breaks.
  void onChanged(std::function<void()> changed);
  // Passes RandR change notices on to the callbacks; ignores other events.
  void handle(const xcb_generic_event_t& event);
  // Tells the callbacks that the screens can no longer be read.
  void connectionBroken();

 private:
  xcb_get_property_cookie_t requestResources() const;
  double scaleFrom(xcb_get_property_cookie_t resources) const;
  std::vector<xcb_randr_output_t> outputs(xcb_timestamp_t& configured) const;
  void notify();

  const Connection& connection_;
  const Extensions& extensions_;
  std::optional<double> scale_;
  std::vector<std::function<void()>> changed_;
};

}  // namespace wrenmoor::x11
