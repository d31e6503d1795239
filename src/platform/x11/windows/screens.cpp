/*
 * Turns RandR's outputs and the root's RESOURCE_MANAGER text into two matching lists, in points
 * and in pixels. A read is a chain of pending replies: the resource text, the output list, an
 * answer per output, then one per CRTC in use. They gather in a shared Read, which finish()
 * publishes in one step when no answer is left to come. Change events start a read or mark the
 * running one stale, so that another follows it.
 */
#include "platform/x11/windows/screens.h"

#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/x11/windows/backing_scale.h"

namespace wrenmoor::x11 {
namespace {

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int roundToPixel(double value) { return static_cast<int>(std::lround(value)); }

}  // namespace

PixelRect toPixels(const Rect& points, double scale) {
  const Rect r = points.standardized();
  // Each number is rounded on its own: at scale 1.25, x 10 becomes 13 (from 12.5) and width 101
  // becomes 126 (from 126.25).
  return {roundToPixel(r.x * scale), roundToPixel(r.y * scale), roundToPixel(r.width * scale),
          roundToPixel(r.height * scale)};
}

// One read of the screens, its answers coming in the order the requests went.
struct Screens::Read {
  double scale = 1;
  int outputsLeft = 0;  // output answers still to come
  int crtcsLeft = 0;    // CRTC answers still to come
  // Keeps finish() from publishing while both counters are still zero only because the output list
  // has not come.
  bool outputsKnown = false;
  std::vector<ScreenInfo> screens;
  std::vector<Output> outputs;
};

Screens::Screens(const Connection& connection, const Extensions& extensions, PendingReplies& replies)
    : connection_(connection), extensions_(extensions), replies_(replies) {
  // Selected before the first read, so a change that happens during it is reported and leads to
  // another read.
  xcb_randr_select_input(
      connection.get(), connection.root(),
      XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
  read();
}

void Screens::read() {
  reading_ = true;
  stale_ = false;
  xcb_connection_t* c = connection_.get();
  auto reading = std::make_shared<Read>();
  // Requested before the outputs, so the scale is set by the time the CRTC answers divide by it.
  // The length counts 4-byte units, enough for the whole text.
  replies_.when<xcb_get_property_reply_t>(
      xcb_get_property(c, 0, connection_.root(), XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, UINT32_MAX / 4),
      [reading](Answer<xcb_get_property_reply_t> answer) {
        // Without usable text the scale stays at 1.
        if (!answer || answer->format != 8) return;
        const auto* text = static_cast<const char*>(xcb_get_property_value(answer.reply.get()));
        reading->scale = backingScaleFrom(
            std::string_view(text, static_cast<std::size_t>(xcb_get_property_value_length(answer.reply.get()))));
      });
  // A refused output list still ends the read, with empty lists; otherwise reading_ would stay
  // true and later events would only set stale_.
  const auto noOutputs = [this, reading] {
    reading->outputsKnown = true;
    finish(reading);
  };
  if (extensions_.randrCurrentResources) {
    replies_.when<xcb_randr_get_screen_resources_current_reply_t>(
        xcb_randr_get_screen_resources_current(c, connection_.root()),
        [this, reading, noOutputs](Answer<xcb_randr_get_screen_resources_current_reply_t> answer) {
          if (!answer) return noOutputs();
          readOutputs(reading, xcb_randr_get_screen_resources_current_outputs(answer.reply.get()),
                      xcb_randr_get_screen_resources_current_outputs_length(answer.reply.get()),
                      answer->config_timestamp);
        });
    return;
  }
  // Before RandR 1.3 this is the only way, though it makes the server probe the outputs.
  replies_.when<xcb_randr_get_screen_resources_reply_t>(
      xcb_randr_get_screen_resources(c, connection_.root()),
      [this, reading, noOutputs](Answer<xcb_randr_get_screen_resources_reply_t> answer) {
        if (!answer) return noOutputs();
        readOutputs(reading, xcb_randr_get_screen_resources_outputs(answer.reply.get()),
                    xcb_randr_get_screen_resources_outputs_length(answer.reply.get()), answer->config_timestamp);
      });
}

void Screens::readOutputs(const std::shared_ptr<Read>& reading, const xcb_randr_output_t* outputs, int count,
                          xcb_timestamp_t configured) {
  xcb_connection_t* c = connection_.get();
  reading->outputsKnown = true;
  reading->outputsLeft = count;
  for (int i = 0; i < count; ++i) {
    const xcb_randr_output_t id = outputs[i];
    replies_.when<xcb_randr_get_output_info_reply_t>(
        xcb_randr_get_output_info(c, id, configured),
        [this, reading, id, configured](Answer<xcb_randr_get_output_info_reply_t> output) {
          // Counted down for failed answers too, or the read would never finish.
          --reading->outputsLeft;
          // A stale configuration (status not Success) is followed by a change event that reads again.
          if (output && output->status == XCB_RANDR_SET_CONFIG_SUCCESS &&
              output->connection == XCB_RANDR_CONNECTION_CONNECTED && output->crtc != XCB_NONE) {
            // Raised before the finish() below, which would otherwise publish without this CRTC
            // when the last output answers.
            ++reading->crtcsLeft;
            // The name lies inside the output's reply and has a length instead of an ending NUL,
            // so it is copied for the later callback.
            std::string name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(output.reply.get())),
                             static_cast<std::size_t>(xcb_randr_get_output_info_name_length(output.reply.get())));
            replies_.when<xcb_randr_get_crtc_info_reply_t>(
                xcb_randr_get_crtc_info(connection_.get(), output->crtc, configured),
                [this, reading, id, name = std::move(name)](Answer<xcb_randr_get_crtc_info_reply_t> crtc) {
                  --reading->crtcsLeft;
                  if (crtc && crtc->status == XCB_RANDR_SET_CONFIG_SUCCESS && crtc->mode != XCB_NONE &&
                      crtc->width != 0 && crtc->height != 0) {
                    const double s = reading->scale;
                    // At scale 2, a 3840 by 2160 CRTC at x 1920 becomes 1920 by 1080 points at x
                    // 960; the entry in `outputs` keeps the pixels.
                    reading->screens.push_back(
                        {DisplayId{id}, Rect{crtc->x / s, crtc->y / s, crtc->width / s, crtc->height / s}, s});
                    reading->outputs.push_back({DisplayId{id}, {crtc->x, crtc->y, crtc->width, crtc->height}, name});
                  }
                  finish(reading);
                });
          }
          finish(reading);
        });
  }
  // Ends the read at once when there are no outputs; otherwise answers are still due and this does
  // nothing.
  finish(reading);
}

void Screens::finish(const std::shared_ptr<Read>& reading) {
  if (!reading->outputsKnown || reading->outputsLeft > 0 || reading->crtcsLeft > 0) return;
  reading->outputsKnown = false;  // finished once
  screens_ = connection_.broken() ? std::vector<ScreenInfo>{} : std::move(reading->screens);
  outputs_ = connection_.broken() ? std::vector<Output>{} : std::move(reading->outputs);
  scale_ = reading->scale;
  known_ = true;
  reading_ = false;
  // Starts the follow-up read before the listeners run, so they find reading() true and the lists
  // of the read just finished.
  if (stale_) read();
  notify();
}

std::optional<PixelRect> Screens::pixelsOf(DisplayId id) const {
  for (const Output& output : outputs_)
    if (output.id == id) return output.pixels;
  return std::nullopt;
}

void Screens::handle(const xcb_generic_event_t& event) {
  const int type = event.response_type & 0x7f;
  bool changed = type == extensions_.randrFirstEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY;
  if (type == extensions_.randrFirstEvent + XCB_RANDR_NOTIFY) {
    const auto& notice = reinterpret_cast<const xcb_randr_notify_event_t&>(event);
    // This event type carries several kinds of notice; those about output properties, for example,
    // cause no read.
    changed = notice.subCode == XCB_RANDR_NOTIFY_CRTC_CHANGE || notice.subCode == XCB_RANDR_NOTIFY_OUTPUT_CHANGE;
  }
  if (!changed) return;
  // Told once the list is read again; a read under way is followed by another.
  if (reading_)
    stale_ = true;
  else
    read();
}

void Screens::connectionBroken() {
  // Both lists are emptied before the listeners run; scale() and known() keep their last values.
  screens_.clear();
  outputs_.clear();
  notify();
}

void Screens::notify() { changed_(); }

}  // namespace wrenmoor::x11
