#pragma once

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>

#include "platform/x11/display/connection.h"

namespace wrenmoor::x11 {

// What the server offers of the extensions the backend uses, with versions
// agreed once for the process's one connection.
struct Extensions {
  std::uint8_t randrFirstEvent = 0;
  std::uint8_t xfixesFirstEvent = 0;
  std::uint8_t damageFirstEvent = 0;
  std::uint8_t shapeFirstEvent = 0;
  bool randrCurrentResources = false;  // RandR 1.3 or later: read outputs without probing them
  bool clientIds = false;              // X-Resource 1.2 or later: QueryClientIds
  bool shm = false;                    // MIT-SHM: pixels read back through shared memory
  // Composite 0.2 (window pixmaps), RENDER 0.10 and DAMAGE: the live mirror
  // works. Without them the stage runs, but every capture fails as unsupported.
  bool capture = false;

  // The RENDER picture format of `visual`, or 0 when there is none.
  xcb_render_pictformat_t formatOf(xcb_visualid_t visual) const;
  // True when pixels of `format` carry alpha (an ARGB window).
  bool hasAlpha(xcb_render_pictformat_t format) const;
  // The format of `format`'s depth and colour channels with no alpha, which
  // reads the same pixels as opaque; 0 when the server has none.
  xcb_render_pictformat_t opaqueLike(xcb_render_pictformat_t format) const;

  // Agrees versions, all asked at once. Returns std::nullopt, with a reason on
  // stderr, without RandR 1.2, XFixes 2 or SHAPE, which screens and the panel need.
  static std::optional<Extensions> negotiate(const Connection& connection);

 private:
  const xcb_render_query_pict_formats_reply_t* formats_ = nullptr;  // owned by xcb-render-util's cache
};

}  // namespace wrenmoor::x11
