#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>

#include "support/xvfb.h"

namespace wrenmoor::e2e {

// Windows of the test's own, made on its connection; every call waits until
// the server has carried it out.
class TestWindows {
 public:
  // With `background`, the root shows it as desktops set it (_XROOTPMAP_ID),
  // which frames draw where no window is.
  explicit TestWindows(const XConnection& x, std::optional<std::uint32_t> background = std::nullopt);

  // A mapped child of the root in `colour`: an application window, or, when
  // `high`, an override-redirect one (a menu, a tooltip).
  xcb_window_t window(xcb_rectangle_t r, std::uint32_t colour, bool high = false);
  void paint(xcb_window_t w, std::uint32_t colour);
  xcb_atom_t atom(const char* name);

 private:
  const XConnection& x_;
};

}  // namespace wrenmoor::e2e
