/*
 * Gathers evidence that an X server is Xwayland, then judges it separately, so the verdict needs
 * no connection. The reader sends its requests in batches and only then waits for the answers, so
 * the wait does not grow with the number of outputs. Signs it could not read keep their defaults,
 * which count as absent.
 */
#include "platform/x11/display/xwayland.h"

#include <xcb/randr.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/x11/display/connection.h"

namespace wrenmoor::x11 {
namespace {

constexpr std::string_view EXTENSION = "XWAYLAND";
constexpr std::string_view OUTPUT_PREFIX = "XWAYLAND";
constexpr std::string_view EMULATION_PROPERTY = "RANDR Emulation";

bool numbered(std::string_view name) {
  if (!name.starts_with(OUTPUT_PREFIX)) return false;
  name.remove_prefix(OUTPUT_PREFIX.size());
  // The empty check matters because all_of holds for an empty range: "XWAYLAND0" leaves "0" and
  // passes, bare "XWAYLAND" leaves nothing and fails, "XWAYLAND-1" fails at the dash.
  return !name.empty() && std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool isXwayland(const XwaylandSigns& signs) {
  return signs.extension || signs.randrEmulation || std::ranges::any_of(signs.outputNames, numbered);
}

XwaylandSigns readXwaylandSigns(xcb_connection_t* c, xcb_window_t root) {
  XwaylandSigns signs;
  const auto extensionCookie = xcb_query_extension(c, static_cast<std::uint16_t>(EXTENSION.size()), EXTENSION.data());
  // Only if it exists: the property cannot be on any output when no client
  // ever named it.
  const auto atomCookie =
      xcb_intern_atom(c, 1, static_cast<std::uint16_t>(EMULATION_PROPERTY.size()), EMULATION_PROPERTY.data());
  const auto resourcesCookie = xcb_randr_get_screen_resources_current(c, root);

  const auto extension = awaitReply(c, extensionCookie, xcb_query_extension_reply);
  const auto atom = awaitReply(c, atomCookie, xcb_intern_atom_reply);
  const auto resources = awaitReply(c, resourcesCookie, xcb_randr_get_screen_resources_current_reply);
  signs.extension = extension && extension->present != 0;
  // All three replies have been claimed by now, so returning early leaves none queued in xcb. The
  // extension alone settles the verdict, and without resources there are no outputs to ask about.
  if (signs.extension || !resources) return signs;
  const xcb_atom_t emulation = atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};

  // Points into the reply, so `resources` must outlive the loop that sends the requests.
  const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.reply.get());
  const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.reply.get());
  std::vector<xcb_randr_get_output_info_cookie_t> infoCookies;
  std::vector<xcb_randr_get_output_property_cookie_t> propertyCookies;
  for (int i = 0; i < count; ++i) {
    infoCookies.push_back(xcb_randr_get_output_info(c, outputs[i], resources->config_timestamp));
    // No bytes asked for: the reply's type alone says whether the property is set.
    if (emulation != XCB_ATOM_NONE)
      propertyCookies.push_back(xcb_randr_get_output_property(c, outputs[i], emulation, XCB_ATOM_ANY, 0, 0, 0, 0));
  }
  for (const auto cookie : infoCookies) {
    const auto info = awaitReply(c, cookie, xcb_randr_get_output_info_reply);
    if (!info) continue;
    const auto* name = reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.reply.get()));
    // The name in the reply has no terminating NUL, hence the explicit length.
    signs.outputNames.emplace_back(name,
                                   static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.reply.get())));
  }
  // Runs on after a match, so that every cookie's reply is collected.
  for (const auto cookie : propertyCookies) {
    const auto property = awaitReply(c, cookie, xcb_randr_get_output_property_reply);
    if (property && property->type != XCB_ATOM_NONE) signs.randrEmulation = true;
  }
  return signs;
}

}  // namespace wrenmoor::x11
