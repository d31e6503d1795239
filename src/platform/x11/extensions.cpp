/*
 * Turns the server's answers about its extensions into an Extensions value, or nothing when a
 * required one is absent or too old. Presence is settled first, from data xcb caches per
 * connection. The version requests then all go out before the first reply is awaited, so their
 * answers share one wait.
 */
#include "platform/x11/extensions.h"

#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shape.h>
#include <xcb/xfixes.h>

#include <cstdio>

namespace wrenmoor::x11 {
namespace {

// The minor counts only when the majors are equal: against a wanted 1.2, 2.0 passes and 1.1 does
// not.
bool atLeast(std::uint32_t major, std::uint32_t minor, std::uint32_t wantMajor, std::uint32_t wantMinor) {
  return major > wantMajor || (major == wantMajor && minor >= wantMinor);
}

bool present(xcb_connection_t* c, xcb_extension_t* extension, const char* name) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
  if (data != nullptr && data->present != 0) return true;
  std::fprintf(stderr, "wrenmoor-stage: the X server lacks the %s extension\n", name);
  return false;
}

}  // namespace

std::optional<Extensions> Extensions::negotiate(const Connection& connection) {
  xcb_connection_t* c = connection.get();
  // Ask about all of them at once; the answers are waited for together below.
  for (xcb_extension_t* extension : {&xcb_randr_id, &xcb_xfixes_id, &xcb_shape_id, &xcb_res_id})
    xcb_prefetch_extension_data(c, extension);
  if (!present(c, &xcb_randr_id, "RANDR") || !present(c, &xcb_xfixes_id, "XFIXES") ||
      !present(c, &xcb_shape_id, "SHAPE"))
    return std::nullopt;
  const xcb_query_extension_reply_t* res = xcb_get_extension_data(c, &xcb_res_id);
  const bool haveRes = res != nullptr && res->present != 0;

  // The versions this backend is written for; the server answers with what it speaks.
  const auto randrCookie = xcb_randr_query_version(c, 1, 5);
  const auto xfixesCookie = xcb_xfixes_query_version(c, 5, 0);
  std::optional<xcb_res_query_version_cookie_t> resCookie;
  // Sent only when the extension is there: xcb shuts down the whole connection on a request for
  // one the server lacks.
  if (haveRes) resCookie = xcb_res_query_version(c, 1, 2);

  Extensions extensions;
  // Not null here, since present() has already checked the same cached data.
  extensions.randrFirstEvent = xcb_get_extension_data(c, &xcb_randr_id)->first_event;
  const auto randr = awaitReply(c, randrCookie, xcb_randr_query_version_reply);
  const auto xfixes = awaitReply(c, xfixesCookie, xcb_xfixes_query_version_reply);
  if (resCookie) {
    const auto version = awaitReply(c, *resCookie, xcb_res_query_version_reply);
    // A failed reply or an older version only leaves this false; negotiation goes on.
    extensions.clientIds = version && atLeast(version->server_major, version->server_minor, 1, 2);
  }
  // No reply counts as too old.
  if (!randr || !atLeast(randr->major_version, randr->minor_version, 1, 2)) {
    std::fprintf(stderr, "wrenmoor-stage: the X server's RANDR is older than 1.2\n");
    return std::nullopt;
  }
  if (!xfixes || xfixes->major_version < 2) {
    std::fprintf(stderr, "wrenmoor-stage: the X server's XFIXES is older than 2.0\n");
    return std::nullopt;
  }
  // A server at 1.2 passes the check above but leaves this false.
  extensions.randrCurrentResources = atLeast(randr->major_version, randr->minor_version, 1, 3);
  return extensions;
}

}  // namespace wrenmoor::x11
