#pragma once

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>

#include "platform/x11/atoms.h"
#include "platform/x11/connection.h"

namespace wrenmoor::x11 {

// The capture thread's own connection to the X server, with what the capture
// needs of it agreed once: Composite (0.2, to name window pixmaps), RENDER,
// DAMAGE, XFixes 2 and RandR, and MIT-SHM and X-Resource 1.2 where offered.
// Capture thread only, but for the calls that say otherwise.
class CaptureConnection {
 public:
  // Connects and agrees the versions. Gives nothing, with a reason on stderr,
  // when there is no server or it lacks an extension the capture needs.
  static std::unique_ptr<CaptureConnection> open();

  xcb_connection_t* get() const { return connection_->get(); }
  xcb_window_t root() const { return connection_->root(); }
  const xcb_screen_t& screen() const { return connection_->screen(); }
  const Atoms& atoms() const { return atoms_; }
  bool broken() const { return connection_->broken(); }

  std::uint8_t damageFirstEvent() const { return damageFirstEvent_; }
  std::uint8_t randrFirstEvent() const { return randrFirstEvent_; }
  bool shm() const { return shm_; }
  bool clientIds() const { return clientIds_; }

  // The picture format of `visual`, or 0 when RENDER has none for it.
  xcb_render_pictformat_t formatOf(xcb_visualid_t visual) const;
  // True when pixels of `format` carry alpha (an ARGB window).
  bool hasAlpha(xcb_render_pictformat_t format) const;
  // The format of the root's visual, which frames are made in.
  xcb_render_pictformat_t rootFormat() const { return formatOf(screen().root_visual); }

 private:
  CaptureConnection(std::unique_ptr<Connection> connection, const Atoms& atoms)
      : connection_(std::move(connection)), atoms_(atoms) {}

  std::unique_ptr<Connection> connection_;
  Atoms atoms_;
  std::uint8_t damageFirstEvent_ = 0;
  std::uint8_t randrFirstEvent_ = 0;
  bool shm_ = false;
  bool clientIds_ = false;
  const xcb_render_query_pict_formats_reply_t* formats_ = nullptr;  // owned by xcb-render-util's cache
};

}  // namespace wrenmoor::x11
