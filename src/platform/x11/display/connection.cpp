/*
 * Opens the connection and turns what xcb hands out raw, errors and ids, into values that need no
 * freeing. Failure shows as an empty result: a null connection, no id, or an XError where the
 * server refused a request.
 */
#include "platform/x11/display/connection.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "base/diagnostics.h"

namespace wrenmoor::x11 {

std::string describe(const XError& error) {
  // The longest text, with 255, 255.65535 and 0xffffffff filled in, is 52 characters.
  char text[96];
  std::snprintf(text, sizeof text, "X error %u (request %u.%u, resource 0x%" PRIx32 ")", error.code, error.majorOpcode,
                error.minorOpcode, error.resource);
  return text;
}

std::optional<XError> takeError(xcb_generic_error_t* error) {
  const std::unique_ptr<xcb_generic_error_t, Free<std::free>> owned(error);
  if (!owned) return std::nullopt;
  return XError{owned->error_code, owned->major_code, owned->minor_code, owned->resource_id};
}

// The cookie must come from a `_checked` request; the errors of others arrive among the events.
std::optional<XError> checkRequest(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  return takeError(xcb_request_check(c, cookie));
}

std::unique_ptr<Connection> Connection::open() {
  int screenNumber = 0;
  // xcb_connect always gives a connection object, in an error state when it failed.
  std::unique_ptr<xcb_connection_t, Free<xcb_disconnect>> c(xcb_connect(nullptr, &screenNumber));
  if (xcb_connection_has_error(c.get()) != 0) {
    const char* display = std::getenv("DISPLAY");
    diagnose("cannot connect to the X server \"" + cutText(display ? display : "") + "\"");
    return nullptr;
  }
  // The iterator starts at screen 0 and takes one step per number, so screen 1 needs one. `rem`
  // reaches 0 past the last screen, where `data` must not be read.
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem <= 0) {
    diagnose("the X server has no screen " + std::to_string(screenNumber));
    return nullptr;
  }
  return std::unique_ptr<Connection>(new Connection(c.release(), screens.data, screenNumber));
}

std::optional<std::uint32_t> Connection::newId() const {
  const std::uint32_t id = xcb_generate_id(c_.get());
  // xcb hands out all ones once the connection is broken or its ids are used up.
  if (id == UINT32_MAX) return std::nullopt;
  return id;
}

}  // namespace wrenmoor::x11
