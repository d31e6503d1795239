/*
 * Looks up RandR outputs and the part of the root each one shows, for tests that need to know
 * where a monitor is. Both lookups list the screen's resources, query the outputs in the server's
 * order and then the CRTC of the one they want. One takes the first output in use; the other goes
 * by name and also accepts an output that is switched off.
 */
#include "support/outputs.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/handles.h"

namespace wrenmoor::e2e {
namespace {

using Resources = Owned<xcb_randr_get_screen_resources_current_reply_t>;

// The "current" request returns what the server already knows and does not probe the outputs for
// changes.
Resources resourcesOf(const XConnection& x) {
  Resources resources(xcb_randr_get_screen_resources_current_reply(
      x.get(), xcb_randr_get_screen_resources_current(x.get(), x.screen().root), nullptr));
  if (!resources) throw std::runtime_error("RandR gave no screen resources");
  return resources;
}

}  // namespace

ActiveOutput activeOutput(const XConnection& x) {
  xcb_connection_t* c = x.get();
  const Resources resources = resourcesOf(x);
  // Points into the reply, so `resources` must stay alive through the loop.
  const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
  for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(resources.get()); ++i) {
    const Owned<xcb_randr_get_output_info_reply_t> output(xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, outputs[i], resources->config_timestamp), nullptr));
    // An output can be connected yet switched off, with no CRTC; such a one is passed over, as is
    // one whose query failed.
    if (!output || output->connection != XCB_RANDR_CONNECTION_CONNECTED || output->crtc == XCB_NONE) continue;
    const Owned<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
        c, xcb_randr_get_crtc_info(c, output->crtc, resources->config_timestamp), nullptr));
    if (!crtc || crtc->mode == XCB_NONE) continue;
    return {outputs[i], output->crtc, {crtc->x, crtc->y, crtc->width, crtc->height}};
  }
  throw std::runtime_error("RandR reports no output driving a CRTC");
}

// Throws only when no output has the name; one that is off comes back with XCB_NONE as its CRTC
// and an empty rectangle.
ActiveOutput outputNamed(const XConnection& x, std::string_view name) {
  xcb_connection_t* c = x.get();
  const Resources resources = resourcesOf(x);
  const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
  for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(resources.get()); ++i) {
    const Owned<xcb_randr_get_output_info_reply_t> output(xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, outputs[i], resources->config_timestamp), nullptr));
    if (!output) continue;
    // The name in the reply has no terminating zero, so its length must be passed along.
    const std::string_view called(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(output.get())),
                                  static_cast<std::size_t>(xcb_randr_get_output_info_name_length(output.get())));
    if (called != name) continue;
    ActiveOutput found{outputs[i], XCB_NONE, {}};
    if (output->crtc == XCB_NONE) return found;
    const Owned<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
        c, xcb_randr_get_crtc_info(c, output->crtc, resources->config_timestamp), nullptr));
    if (!crtc || crtc->mode == XCB_NONE) return found;
    // Set only once the CRTC is known to have a mode, so a CRTC in the result comes with its
    // rectangle.
    found.crtc = output->crtc;
    found.pixels = {crtc->x, crtc->y, crtc->width, crtc->height};
    return found;
  }
  throw std::runtime_error("RandR reports no output called " + std::string(name));
}

}  // namespace wrenmoor::e2e
