/*
 * Reads the RandR outputs synchronously and turns each connected one that drives an active CRTC
 * into a ScreenInfo measured in points. read() asks for the resource text first, then for the
 * output list, then for output and CRTC details in batches, and needs the scale only at the end,
 * to divide the CRTC rectangles. It also leaves that scale behind for scale(). handle() and
 * connectionBroken() store nothing about the screens: they just run the registered callbacks, and
 * fresh values come from calling read() again.
 */
#include "platform/x11/screens.h"

#include <cmath>
#include <string_view>

#include "platform/x11/backing_scale.h"

namespace wrenmoor::x11 {
namespace {

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int roundToPixel(double value) { return static_cast<int>(std::lround(value)); }

// The current and the probing RandR request answer with different reply types, so the matching
// accessors are passed in. The ids are copied out because the list lies inside the reply, which is
// freed with the caller's answer.
template <typename Reply>
std::vector<xcb_randr_output_t> outputsOf(const Reply& reply, xcb_randr_output_t* (*list)(const Reply*),
                                          int (*count)(const Reply*)) {
  const xcb_randr_output_t* first = list(&reply);
  return {first, first + count(&reply)};
}

}  // namespace

PixelRect toPixels(const Rect& points, double scale) {
  // Position and size are rounded separately: at scale 1.5, x = 1 and width = 1 both become 2.
  const Rect r = points.standardized();
  return {roundToPixel(r.x * scale), roundToPixel(r.y * scale), roundToPixel(r.width * scale),
          roundToPixel(r.height * scale)};
}

Screens::Screens(const Connection& connection, const Extensions& extensions)
    : connection_(connection), extensions_(extensions) {
  xcb_randr_select_input(
      connection.get(), connection.root(),
      XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
}

// Only sends the request; scaleFrom() waits for it. The length is counted in 4-byte units, so
// UINT32_MAX / 4 asks for the whole property.
xcb_get_property_cookie_t Screens::requestResources() const {
  return xcb_get_property(connection_.get(), 0, connection_.root(), XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0,
                          UINT32_MAX / 4);
}

double Screens::scaleFrom(xcb_get_property_cookie_t resources) const {
  const auto answer = awaitReply(connection_.get(), resources, xcb_get_property_reply);
  // A missing property comes back with format 0, so it ends here too, with a scale of 1.
  if (!answer || answer->format != 8) return 1;
  // The text has no terminating NUL, hence the explicit length, and it lives only as long as the
  // reply.
  const auto* text = static_cast<const char*>(xcb_get_property_value(answer.reply.get()));
  return backingScaleFrom(
      std::string_view(text, static_cast<std::size_t>(xcb_get_property_value_length(answer.reply.get()))));
}

// `configured` is written only when the server answers; on failure it keeps the caller's value and
// the list is empty.
std::vector<xcb_randr_output_t> Screens::outputs(xcb_timestamp_t& configured) const {
  xcb_connection_t* c = connection_.get();
  if (extensions_.randrCurrentResources) {
    const auto answer = awaitReply(c, xcb_randr_get_screen_resources_current(c, connection_.root()),
                                   xcb_randr_get_screen_resources_current_reply);
    if (!answer) return {};
    configured = answer->config_timestamp;
    return outputsOf(*answer.reply, xcb_randr_get_screen_resources_current_outputs,
                     xcb_randr_get_screen_resources_current_outputs_length);
  }
  // Before RandR 1.3 this is the only way, though it makes the server probe the outputs.
  const auto answer =
      awaitReply(c, xcb_randr_get_screen_resources(c, connection_.root()), xcb_randr_get_screen_resources_reply);
  if (!answer) return {};
  configured = answer->config_timestamp;
  return outputsOf(*answer.reply, xcb_randr_get_screen_resources_outputs,
                   xcb_randr_get_screen_resources_outputs_length);
}

std::vector<ScreenInfo> Screens::read() {
  if (connection_.broken()) return {};
  xcb_connection_t* c = connection_.get();
  // Sent ahead of the output requests and collected after them, so the scale costs no round trip
  // of its own.
  const auto resources = requestResources();
  xcb_timestamp_t configured = XCB_CURRENT_TIME;
  const std::vector<xcb_randr_output_t> ids = outputs(configured);

  std::vector<xcb_randr_get_output_info_cookie_t> outputCookies;
  outputCookies.reserve(ids.size());
  // All requests leave before the first answer is awaited: three outputs cost one round trip, not
  // three.
  for (xcb_randr_output_t id : ids) outputCookies.push_back(xcb_randr_get_output_info(c, id, configured));
  std::vector<std::pair<xcb_randr_output_t, xcb_randr_get_crtc_info_cookie_t>> driven;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto output = awaitReply(c, outputCookies[i], xcb_randr_get_output_info_reply);
    // A stale configuration (status not Success) is followed by a change notice that reads again.
    if (!output || output->status != XCB_RANDR_SET_CONFIG_SUCCESS) continue;
    // An output can be connected and still have no CRTC, when it is switched off.
    if (output->connection != XCB_RANDR_CONNECTION_CONNECTED || output->crtc == XCB_NONE) continue;
    driven.emplace_back(ids[i], xcb_randr_get_crtc_info(c, output->crtc, configured));
  }

  const double scale = scaleFrom(resources);
  // Replaces what scale() remembered, so both agree after a read.
  scale_ = scale;
  std::vector<ScreenInfo> screens;
  for (const auto& [id, cookie] : driven) {
    const auto crtc = awaitReply(c, cookie, xcb_randr_get_crtc_info_reply);
    if (!crtc || crtc->status != XCB_RANDR_SET_CONFIG_SUCCESS) continue;
    if (crtc->mode == XCB_NONE || crtc->width == 0 || crtc->height == 0) continue;
    // At scale 2, a 2560x1440 CRTC at x = 1920 becomes 1280x720 points at x = 960.
    screens.push_back(
        {DisplayId{id}, Rect{crtc->x / scale, crtc->y / scale, crtc->width / scale, crtc->height / scale}, scale});
  }
  // A connection that breaks midway makes the remaining answers fail and be skipped; the shortened
  // list must not pass for the real one.
  if (connection_.broken()) return {};
  return screens;
}

double Screens::scale() {
  // Waits for the server only if neither read() nor an earlier call has found the scale;
  // afterwards only read() renews it.
  if (!scale_) scale_ = scaleFrom(requestResources());
  return *scale_;
}

void Screens::onChanged(std::function<void()> changed) { changed_.push_back(std::move(changed)); }

void Screens::handle(const xcb_generic_event_t& event) {
  // The top bit marks events sent by another client through SendEvent; the type is in the rest.
  const int type = event.response_type & 0x7f;
  if (type == extensions_.randrFirstEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY) {
    notify();
  } else if (type == extensions_.randrFirstEvent + XCB_RANDR_NOTIFY) {
    const auto& notice = reinterpret_cast<const xcb_randr_notify_event_t&>(event);
    if (notice.subCode == XCB_RANDR_NOTIFY_CRTC_CHANGE || notice.subCode == XCB_RANDR_NOTIFY_OUTPUT_CHANGE) notify();
  }
}

void Screens::connectionBroken() { notify(); }

void Screens::notify() {
  for (std::size_t i = 0; i < changed_.size(); ++i) changed_[i]();
}

}  // namespace wrenmoor::x11
