/*
 * Walks the outputs RandR lists for the screen and returns the first that is connected and lit,
 * with its CRTC and rectangle, or throws when there is none.
 */
#include "support/outputs.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "platform/cairo_handles.h"

namespace wrenmoor::e2e {
namespace {}  // namespace

ActiveOutput activeOutput(const XConnection& x) {
  xcb_connection_t* c = x.get();
  // The "current" request returns the configuration the server already holds, without probing the
  // hardware again.
  const Owned<xcb_randr_get_screen_resources_current_reply_t> resources(xcb_randr_get_screen_resources_current_reply(
      c, xcb_randr_get_screen_resources_current(c, x.screen().root), nullptr));
  if (!resources) throw std::runtime_error("RandR gave no screen resources");
  const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
  for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(resources.get()); ++i) {
    const Owned<xcb_randr_get_output_info_reply_t> output(xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, outputs[i], resources->config_timestamp), nullptr));
    // A connected output that is switched off has no CRTC to ask about; a failed reply is likewise
    // passed over.
    if (!output || output->connection != XCB_RANDR_CONNECTION_CONNECTED || output->crtc == XCB_NONE) continue;
    const Owned<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
        c, xcb_randr_get_crtc_info(c, output->crtc, resources->config_timestamp), nullptr));
    // Without a mode the CRTC scans nothing out, so its rectangle would be empty.
    if (!crtc || crtc->mode == XCB_NONE) continue;
    return {outputs[i], output->crtc, {crtc->x, crtc->y, crtc->width, crtc->height}};
  }
  // An empty output list ends here too.
  throw std::runtime_error("RandR reports no output driving a CRTC");
}

}  // namespace wrenmoor::e2e
