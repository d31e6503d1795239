/*
 * Finds out which extensions the server has, agrees their versions and keeps the answers for the
 * rest of the backend. Questions go out in batches before the replies are read, so the waiting is
 * shared. RANDR, XFIXES and SHAPE are required and their lack ends the negotiation; a lack in what
 * capture needs only leaves `capture` false. The format queries search the RENDER reply stored on
 * the way, and answer 0 or false when there is none.
 */
#include "platform/x11/display/extensions.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xcb_renderutil.h>
#include <xcb/xfixes.h>

#include "base/diagnostics.h"

namespace wrenmoor::x11 {
namespace {

// The minor version counts only when the majors are equal: against 0.10, 0.9 fails, while 0.11 and
// 1.0 pass.
bool atLeast(std::uint32_t major, std::uint32_t minor, std::uint32_t wantMajor, std::uint32_t wantMinor) {
  return major > wantMajor || (major == wantMajor && minor >= wantMinor);
}

bool present(xcb_connection_t* c, xcb_extension_t* extension) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
  return data != nullptr && data->present != 0;
}

// Only for an extension already found present: the data is read without a null check.
std::uint8_t firstEvent(xcb_connection_t* c, xcb_extension_t* extension) {
  return xcb_get_extension_data(c, extension)->first_event;
}

// The first of what capture needs that the answers show missing, or null.
// Every answer is read, so that none is left waiting.
const char* captureLacking(xcb_connection_t* c, const std::optional<xcb_composite_query_version_cookie_t>& composite,
                           const std::optional<xcb_render_query_version_cookie_t>& render,
                           const std::optional<xcb_damage_query_version_cookie_t>& damage) {
  // Keeps the first lack found while the later replies are still read: with Composite 0.1 and no
  // RENDER the result is "Composite 0.2". An empty cookie means the extension is absent and
  // nothing was asked.
  const char* lacking = nullptr;
  if (!composite) {
    lacking = "the Composite extension";
  } else if (const auto v = awaitReply(c, *composite, xcb_composite_query_version_reply);
             !v || !atLeast(v->major_version, v->minor_version, 0, 2)) {
    lacking = "Composite 0.2";
  }
  if (!render) {
    lacking = lacking ? lacking : "the RENDER extension";
  } else if (const auto v = awaitReply(c, *render, xcb_render_query_version_reply);
             !v || !atLeast(v->major_version, v->minor_version, 0, 10)) {
    lacking = lacking ? lacking : "RENDER 0.10";
  }
  // Any version of DAMAGE will do, so a reply is enough.
  if (!damage) {
    lacking = lacking ? lacking : "the DAMAGE extension";
  } else if (!awaitReply(c, *damage, xcb_damage_query_version_reply)) {
    lacking = lacking ? lacking : "DAMAGE";
  }
  return lacking;
}

}  // namespace

std::optional<Extensions> Extensions::negotiate(const Connection& connection) {
  xcb_connection_t* c = connection.get();
  // Ask about all of them at once; the answers are waited for together below.
  for (xcb_extension_t* extension : {&xcb_randr_id, &xcb_xfixes_id, &xcb_shape_id, &xcb_res_id, &xcb_composite_id,
                                     &xcb_render_id, &xcb_damage_id, &xcb_shm_id})
    xcb_prefetch_extension_data(c, extension);
  // Runs before any version request is sent, so returning here leaves no reply unread.
  for (const auto& [extension, name] :
       {std::pair{&xcb_randr_id, "RANDR"}, std::pair{&xcb_xfixes_id, "XFIXES"}, std::pair{&xcb_shape_id, "SHAPE"}}) {
    if (present(c, extension)) continue;
    diagnose(std::string("the X server lacks the ") + name + " extension");
    return std::nullopt;
  }
  const bool haveRes = present(c, &xcb_res_id);
  const bool haveComposite = present(c, &xcb_composite_id);
  const bool haveRender = present(c, &xcb_render_id);
  const bool haveDamage = present(c, &xcb_damage_id);

  // Every extension must be told the version we speak before its requests count.
  const auto randrCookie = xcb_randr_query_version(c, 1, 5);
  const auto xfixesCookie = xcb_xfixes_query_version(c, 5, 0);
  // The optional extensions are asked only when present: xcb shuts the whole connection down on a
  // request for an extension the server lacks.
  std::optional<xcb_res_query_version_cookie_t> resCookie;
  if (haveRes) resCookie = xcb_res_query_version(c, 1, 2);
  std::optional<xcb_composite_query_version_cookie_t> compositeCookie;
  if (haveComposite) compositeCookie = xcb_composite_query_version(c, 0, 4);
  std::optional<xcb_render_query_version_cookie_t> renderCookie;
  if (haveRender) renderCookie = xcb_render_query_version(c, 0, 11);
  std::optional<xcb_damage_query_version_cookie_t> damageCookie;
  if (haveDamage) damageCookie = xcb_damage_query_version(c, 1, 1);

  Extensions extensions;
  const auto randr = awaitReply(c, randrCookie, xcb_randr_query_version_reply);
  const auto xfixes = awaitReply(c, xfixesCookie, xcb_xfixes_query_version_reply);
  if (resCookie) {
    const auto version = awaitReply(c, *resCookie, xcb_res_query_version_reply);
    extensions.clientIds = version && atLeast(version->server_major, version->server_minor, 1, 2);
  }
  // Read ahead of the RANDR and XFIXES checks, whose early returns would otherwise leave these
  // replies waiting.
  const char* lacking = captureLacking(c, compositeCookie, renderCookie, damageCookie);
  if (!randr || !atLeast(randr->major_version, randr->minor_version, 1, 2)) {
    diagnose("the X server's RANDR is older than 1.2");
    return std::nullopt;
  }
  if (!xfixes || xfixes->major_version < 2) {
    diagnose("the X server's XFIXES is older than 2.0");
    return std::nullopt;
  }
  extensions.randrCurrentResources = atLeast(randr->major_version, randr->minor_version, 1, 3);
  extensions.randrFirstEvent = firstEvent(c, &xcb_randr_id);
  extensions.xfixesFirstEvent = firstEvent(c, &xcb_xfixes_id);
  extensions.shapeFirstEvent = firstEvent(c, &xcb_shape_id);
  extensions.shm = present(c, &xcb_shm_id);
  // The reply belongs to the library's cache and must not be freed here; it is null when the query
  // failed.
  if (haveRender) extensions.formats_ = xcb_render_util_query_formats(c);
  if (lacking == nullptr && extensions.formats_ == nullptr) lacking = "RENDER's picture formats";
  // Works only after `formats_` is set, since formatOf searches it.
  if (lacking == nullptr && extensions.formatOf(connection.screen().root_visual) == 0)
    lacking = "a RENDER format for the root's visual";
  // Not a failure of the negotiation: the result is still returned, with `capture` false and
  // `damageFirstEvent` left at 0.
  if (lacking != nullptr) {
    diagnose(std::string("no capture here: the X server lacks ") + lacking);
  } else {
    extensions.capture = true;
    extensions.damageFirstEvent = firstEvent(c, &xcb_damage_id);
  }
  return extensions;
}

xcb_render_pictformat_t Extensions::formatOf(xcb_visualid_t visual) const {
  if (formats_ == nullptr) return 0;
  const xcb_render_pictvisual_t* found = xcb_render_util_find_visual_format(formats_, visual);
  return found != nullptr ? found->format : 0;
}

// Looks up the entry for `format` first, then searches for a direct format of the same depth whose
// red, green and blue shifts and masks all agree but whose alpha mask is 0. A 32-bit ARGB format
// thus yields the 32-bit one that ignores the top byte, not a 24-bit one, as the depth must match.
// A format without alpha can match itself. An unknown id gives 0.
xcb_render_pictformat_t Extensions::opaqueLike(xcb_render_pictformat_t format) const {
  if (formats_ == nullptr) return 0;
  const xcb_render_pictforminfo_t* of = nullptr;
  for (auto it = xcb_render_query_pict_formats_formats_iterator(formats_); it.rem > 0;
       xcb_render_pictforminfo_next(&it)) {
    if (it.data->id == format) of = it.data;
  }
  if (of == nullptr) return 0;
  for (auto it = xcb_render_query_pict_formats_formats_iterator(formats_); it.rem > 0;
       xcb_render_pictforminfo_next(&it)) {
    const xcb_render_pictforminfo_t& f = *it.data;
    const xcb_render_directformat_t& d = f.direct;
    const xcb_render_directformat_t& o = of->direct;
    if (f.type == XCB_RENDER_PICT_TYPE_DIRECT && f.depth == of->depth && d.alpha_mask == 0 &&
        d.red_shift == o.red_shift && d.red_mask == o.red_mask && d.green_shift == o.green_shift &&
        d.green_mask == o.green_mask && d.blue_shift == o.blue_shift && d.blue_mask == o.blue_mask)
      return f.id;
  }
  return 0;
}

// A format the server did not list, 0 included, counts as having no alpha.
bool Extensions::hasAlpha(xcb_render_pictformat_t format) const {
  if (formats_ == nullptr) return false;
  for (auto it = xcb_render_query_pict_formats_formats_iterator(formats_); it.rem > 0;
       xcb_render_pictforminfo_next(&it)) {
    if (it.data->id == format) return it.data->direct.alpha_mask != 0;
  }
  return false;
}

}  // namespace wrenmoor::x11
