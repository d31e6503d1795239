/*
 * Opens the capture's X connection and hands it out only once the server has shown it can do what
 * a mirror needs. The stages build on one another: extensions are found, atoms interned, versions
 * agreed, and picture formats read last. A stage that fails gives null. The format lookups at the
 * end search the list that open() stored.
 */
#include "platform/x11/capture/capture_connection.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/render.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xcb_renderutil.h>
#include <xcb/xfixes.h>

#include <cstdio>

namespace wrenmoor::x11 {
namespace {

// The data belongs to xcb's own cache and must not be freed. Null, as on a failed connection,
// counts as absent.
bool present(xcb_connection_t* c, xcb_extension_t* extension) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
  return data != nullptr && data->present != 0;
}

// Minors matter only between equal majors: 1.0 satisfies 0.10, while 0.9 does not, since 9 is
// below 10.
bool atLeast(std::uint32_t major, std::uint32_t minor, std::uint32_t wantMajor, std::uint32_t wantMinor) {
  return major > wantMajor || (major == wantMajor && minor >= wantMinor);
}

}  // namespace

std::unique_ptr<CaptureConnection> CaptureConnection::open() {
  auto connection = Connection::open();
  if (!connection) return nullptr;
  xcb_connection_t* c = connection->get();
  // Sends all seven queries without waiting, so the lookups below share a round trip instead of
  // paying for one each.
  for (xcb_extension_t* extension :
       {&xcb_composite_id, &xcb_render_id, &xcb_damage_id, &xcb_xfixes_id, &xcb_randr_id, &xcb_shm_id, &xcb_res_id})
    xcb_prefetch_extension_data(c, extension);
  // Only these five are required. MIT-SHM and X-Resource are prefetched too, but their absence
  // just leaves a flag false.
  const struct {
    xcb_extension_t* extension;
    const char* name;
  } needed[] = {{&xcb_composite_id, "Composite"},
                {&xcb_render_id, "RENDER"},
                {&xcb_damage_id, "DAMAGE"},
                {&xcb_xfixes_id, "XFIXES"},
                {&xcb_randr_id, "RANDR"}};
  for (const auto& [extension, name] : needed) {
    if (!present(c, extension)) {
      std::fprintf(stderr, "wrenmoor-stage: cannot capture: the X server lacks the %s extension\n", name);
      return nullptr;
    }
  }
  const auto atoms = Atoms::intern(*connection);
  if (!atoms) return nullptr;

  // Every extension must be told the version we speak before its requests count.
  const auto composite = xcb_composite_query_version(c, 0, 4);
  const auto render = xcb_render_query_version(c, 0, 11);
  const auto damage = xcb_damage_query_version(c, 1, 1);
  const auto xfixes = xcb_xfixes_query_version(c, 5, 0);
  const auto randr = xcb_randr_query_version(c, 1, 5);
  const bool haveShm = present(c, &xcb_shm_id);
  const bool haveRes = present(c, &xcb_res_id);
  std::optional<xcb_res_query_version_cookie_t> res;
  // Sent only when the extension is there: xcb shuts the whole connection down on a request for
  // one the server lacks.
  if (haveRes) res = xcb_res_query_version(c, 1, 2);

  // Replies are awaited only after every query is out, so the versions too cost about one round
  // trip together.
  const auto compositeVersion = awaitReply(c, composite, xcb_composite_query_version_reply);
  const auto renderVersion = awaitReply(c, render, xcb_render_query_version_reply);
  const auto damageVersion = awaitReply(c, damage, xcb_damage_query_version_reply);
  const auto xfixesVersion = awaitReply(c, xfixes, xcb_xfixes_query_version_reply);
  const auto randrVersion = awaitReply(c, randr, xcb_randr_query_version_reply);
  bool clientIds = false;
  if (res) {
    const auto version = awaitReply(c, *res, xcb_res_query_version_reply);
    clientIds = version && atLeast(version->server_major, version->server_minor, 1, 2);
  }
  // Names the first shortfall alone. A missing reply counts as one, and testing for it first keeps
  // the version fields from being read through null.
  const char* lacking = nullptr;
  if (!compositeVersion || !atLeast(compositeVersion->major_version, compositeVersion->minor_version, 0, 2))
    lacking = "Composite 0.2";
  else if (!renderVersion || !atLeast(renderVersion->major_version, renderVersion->minor_version, 0, 10))
    lacking = "RENDER 0.10";
  else if (!damageVersion)
    lacking = "DAMAGE";
  else if (!xfixesVersion || xfixesVersion->major_version < 2)
    lacking = "XFIXES 2";
  else if (!randrVersion || !atLeast(randrVersion->major_version, randrVersion->minor_version, 1, 2))
    lacking = "RANDR 1.2";
  if (lacking != nullptr) {
    std::fprintf(stderr, "wrenmoor-stage: cannot capture: the X server lacks %s\n", lacking);
    return nullptr;
  }

  std::unique_ptr<CaptureConnection> opened(new CaptureConnection(std::move(connection), *atoms));
  // The server picks the number each extension's events start from, so it has to be asked for.
  // present() has found both extensions by now, so neither result is null.
  opened->damageFirstEvent_ = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
  opened->randrFirstEvent_ = xcb_get_extension_data(c, &xcb_randr_id)->first_event;
  opened->shm_ = haveShm;
  opened->clientIds_ = clientIds;
  // Must be set before rootFormat() below, which searches it.
  opened->formats_ = xcb_render_util_query_formats(c);
  if (opened->formats_ == nullptr) {
    std::fprintf(stderr, "wrenmoor-stage: cannot capture: RENDER lists no picture formats\n");
    return nullptr;
  }
  if (opened->rootFormat() == 0) {
    std::fprintf(stderr, "wrenmoor-stage: cannot capture: RENDER has no format for the root's visual\n");
    return nullptr;
  }
  return opened;
}

xcb_render_pictformat_t CaptureConnection::formatOf(xcb_visualid_t visual) const {
  const xcb_render_pictvisual_t* found = xcb_render_util_find_visual_format(formats_, visual);
  return found != nullptr ? found->format : 0;
}

// A format that is not listed, 0 included, gives false and so counts as opaque.
bool CaptureConnection::hasAlpha(xcb_render_pictformat_t format) const {
  for (auto it = xcb_render_query_pict_formats_formats_iterator(formats_); it.rem > 0;
       xcb_render_pictforminfo_next(&it)) {
    if (it.data->id == format) return it.data->direct.alpha_mask != 0;
  }
  return false;
}

}  // namespace wrenmoor::x11
