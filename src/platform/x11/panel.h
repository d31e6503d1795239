#pragma once

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <memory>

#include "platform/window_service.h"
#include "platform/x11/atoms.h"
#include "platform/x11/connection.h"
#include "platform/x11/screens.h"

namespace wrenmoor::x11 {

// The overlay panel: a top-level override-redirect window (ARGB where the screen
// offers a 32-bit visual) that the window manager never sees. Main thread only.
class X11Panel final : public Panel {
 public:
  // Creates the window unmapped over `pixels` (root coordinates), named and with
  // the input region `settings` asks for. Gives nothing, with a reason on stderr,
  // when the server refuses any step.
  static std::unique_ptr<X11Panel> create(const Connection& connection, const Atoms& atoms, const PixelRect& pixels,
                                          const PanelSettings& settings);

  WindowId number() const override;
  // Raises the window to the top of the stack and maps it.
  void orderFront() override;
  void orderOut() override;
  // True: an empty input region, so clicks reach what lies below; false: the whole window.
  void setIgnoresMouseEvents(bool ignores) override;
  // Remembers `root` for drawing.
  void host(const Layer& root) override;

 private:
  using Window = OwnedXid<xcb_destroy_window>;
  using Colormap = OwnedXid<xcb_free_colormap>;
  X11Panel(const Connection& connection, Colormap colormap, Window window)
      : connection_(connection), colormap_(std::move(colormap)), window_(std::move(window)) {}

  const Connection& connection_;
  Colormap colormap_;  // only with an ARGB visual
  Window window_;
  // FIXME: drawn by nothing yet; the panel only keeps the tree it is to show.
  const Layer* root_ = nullptr;
};

}  // namespace wrenmoor::x11
