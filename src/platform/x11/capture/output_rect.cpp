/*
 * Finds where an output lies on the root by two RandR queries, the second about the CRTC the first
 * one named; a failed reply to either gives nothing.
 */
#include "platform/x11/capture/output_rect.h"

#include "platform/x11/connection.h"

namespace wrenmoor::x11 {

std::optional<PixelRect> outputRect(xcb_connection_t* c, xcb_randr_output_t output) {
  const auto info =
      awaitReply(c, xcb_randr_get_output_info(c, output, XCB_CURRENT_TIME), xcb_randr_get_output_info_reply);
  if (!info || info->connection != XCB_RANDR_CONNECTION_CONNECTED || info->crtc == XCB_NONE) return std::nullopt;
  const auto crtc =
      awaitReply(c, xcb_randr_get_crtc_info(c, info->crtc, XCB_CURRENT_TIME), xcb_randr_get_crtc_info_reply);
  // Checked here too: the CRTC may be switched off between the two queries.
  if (!crtc || crtc->mode == XCB_NONE || crtc->width == 0 || crtc->height == 0) return std::nullopt;
  return PixelRect{crtc->x, crtc->y, crtc->width, crtc->height};
}

}  // namespace wrenmoor::x11
