/*
 * Keeps a copy of one window on a cover window by answering X damage events with RENDER
 * composites. The constructor prepares every X object and the stop descriptor on the caller's
 * thread, and only then starts serve(), which from there on is the one place that uses the
 * connection. serve() gathers damage rectangles, clears the damage, copies the areas and flushes,
 * until the destructor makes the stop descriptor readable and joins.
 */
#include "bare_mirror.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/render.h>
#include <xcb/xcb_renderutil.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace wrenmoor::bench {
namespace {

template <typename Reply>
e2e::Owned<Reply> own(Reply* reply) {
  return e2e::Owned<Reply>(reply);
}

// RENDER numbers are 16.16 fixed point: a scale of 0.5 gives 1 / 0.5 = 2, stored as 131072.
// Rounding to nearest keeps the error within half a unit.
xcb_render_fixed_t fixed(double value) { return static_cast<xcb_render_fixed_t>(std::lround(value * 65536)); }

}  // namespace

BareMirror::BareMirror(const std::string& display, xcb_window_t window, double scale, xcb_point_t offset)
    : connection_(display), scale_(scale), offset_(offset) {
  xcb_connection_t* c = connection_.get();
  // Throws out of the constructor, so the destructor does not run; each use therefore comes before
  // the thread that would need joining.
  const auto fail = [](const std::string& why) { throw std::runtime_error("the bare mirror " + why); };
  const xcb_screen_t* screen = &connection_.screen();
  const auto composite = own(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
  const auto damage = own(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
  const xcb_query_extension_reply_t* damageExtension = xcb_get_extension_data(c, &xcb_damage_id);
  const xcb_render_query_pict_formats_reply_t* formats = xcb_render_util_query_formats(c);
  const auto geometry = own(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  const auto attributes = own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  if (!composite || !damage || !damageExtension || !damageExtension->present || !formats)
    fail("needs Composite, DAMAGE and RENDER");
  if (!geometry || !attributes) fail("cannot read the window it mirrors");
  // Read once and relative to the parent: the window has to be a child of the root and keep its
  // place.
  at_ = {geometry->x, geometry->y};
  const xcb_render_pictvisual_t* windowFormat = xcb_render_util_find_visual_format(formats, attributes->visual);
  const xcb_render_pictvisual_t* rootFormat = xcb_render_util_find_visual_format(formats, screen->root_visual);
  if (!windowFormat || !rootFormat) fail("finds no picture format");

  const xcb_window_t cover = xcb_generate_id(c);
  const std::uint32_t overrideRedirect = 1;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, cover, screen->root, 0, 0, screen->width_in_pixels,
                    screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
  xcb_map_window(c, cover);
  target_ = xcb_generate_id(c);
  xcb_render_create_picture(c, target_, cover, rootFormat->format, 0, nullptr);

  // The order matters: only a redirected, viewable window has a pixmap to name. The name stays
  // with this pixmap, while a resize gives the window a new one, so the window must also keep its
  // size.
  xcb_composite_redirect_window(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_composite_name_window_pixmap(c, window, pixmap);
  source_ = xcb_generate_id(c);
  xcb_render_create_picture(c, source_, pixmap, windowFormat->format, 0, nullptr);
  if (scale_ != 1) {
    // Target pixel (x, y) samples the window at (x / scale - at.x, y / scale - at.y).
    const xcb_render_transform_t transform{
        fixed(1 / scale_), 0, fixed(-at_.x), 0, fixed(1 / scale_), fixed(-at_.y), 0, 0, fixed(1)};
    xcb_render_set_picture_transform(c, source_, transform);
    const char bilinear[] = "bilinear";
    xcb_render_set_picture_filter(c, source_, sizeof bilinear - 1, bilinear, 0, nullptr);
  }
  damage_ = xcb_generate_id(c);
  xcb_damage_create(c, damage_, window, XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES);
  // A round trip: its reply shows that the server has handled all requests above. Damage events
  // read along with it wait in xcb's queue, where serve() looks first.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (xcb_connection_has_error(c)) fail("lost its connection while starting");

  stop_ = e2e::UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stop_.get() < 0) fail("cannot make its stop descriptor");
  thread_ = std::thread([this] { serve(); });
  thread_id_.wait(0);
}

BareMirror::~BareMirror() {
  // Nothing reads the eventfd, so it stays readable and a stop written before serve() reaches
  // poll() is not lost.
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = write(stop_.get(), &one, sizeof one);
  thread_.join();
}

// Its own thread: the program's display thread, with nothing but the frame.
void BareMirror::serve() {
  thread_id_ = gettid();
  thread_id_.notify_all();
  xcb_connection_t* c = connection_.get();
  const std::uint8_t notify = xcb_get_extension_data(c, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
  std::vector<xcb_rectangle_t> damaged;
  const auto take = [&](e2e::Owned<xcb_generic_event_t> event) {
    for (; event; event = own(xcb_poll_for_queued_event(c)))
      if ((event->response_type & 0x7f) == notify)
        damaged.push_back(reinterpret_cast<const xcb_damage_notify_event_t*>(event.get())->area);
  };
  for (;;) {
    damaged.clear();
    // What came with the answers waited for at the start, then one read of
    // the socket a wake-up, as the program reads.
    take(own(xcb_poll_for_queued_event(c)));
    // Sleep only with nothing in hand: events already in xcb's queue would not make the socket
    // readable.
    if (damaged.empty()) {
      pollfd ready[] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
      if (poll(ready, 2, -1) < 0) continue;
      if (ready[1].revents != 0 || xcb_connection_has_error(c)) return;
      take(own(xcb_poll_for_event(c)));
    }
    if (damaged.empty()) continue;
    // Emptied before the copies, so that a change drawn after them is reported anew; the other way
    // round, one falling in between would be lost.
    xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
    for (const xcb_rectangle_t& r : damaged) {
      if (scale_ == 1) {
        xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, source_, XCB_NONE, target_, r.x, r.y, 0, 0,
                             static_cast<std::int16_t>(offset_.x + at_.x + r.x),
                             static_cast<std::int16_t>(offset_.y + at_.y + r.y), r.width, r.height);
        continue;
      }
      // Rounded outwards so that partly covered pixels are redrawn: at scale 0.5, at_.x 100, r.x 1
      // and width 2, the edges 50.5 and 51.5 become 50 and 52. The source position is given in
      // scaled pixels too, as the transform maps it back to the window.
      const auto x0 = static_cast<std::int16_t>(std::floor((at_.x + r.x) * scale_));
      const auto y0 = static_cast<std::int16_t>(std::floor((at_.y + r.y) * scale_));
      const auto x1 = static_cast<std::int16_t>(std::ceil((at_.x + r.x + r.width) * scale_));
      const auto y1 = static_cast<std::int16_t>(std::ceil((at_.y + r.y + r.height) * scale_));
      xcb_render_composite(c, XCB_RENDER_PICT_OP_SRC, source_, XCB_NONE, target_, x0, y0, 0, 0,
                           static_cast<std::int16_t>(offset_.x + x0), static_cast<std::int16_t>(offset_.y + y0),
                           static_cast<std::uint16_t>(x1 - x0), static_cast<std::uint16_t>(y1 - y0));
    }
    xcb_flush(c);
    ++frames_;
  }
}

}  // namespace wrenmoor::bench
