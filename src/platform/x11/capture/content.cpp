#include "platform/x11/capture/content.h"

#include <xcb/randr.h>

#include "platform/x11/window_owner.h"

namespace wrenmoor::x11 {
namespace {

std::vector<CaptureDisplay> readDisplays(xcb_connection_t* c, xcb_window_t root) {
  const auto resources =
      awaitReply(c, xcb_randr_get_screen_resources_current(c, root), xcb_randr_get_screen_resources_current_reply);
  if (!resources) return {};
  const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources.reply.get());
  const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.reply.get());
  const xcb_timestamp_t configured = resources->config_timestamp;
  std::vector<xcb_randr_get_output_info_cookie_t> infos;
  for (int i = 0; i < count; ++i) infos.push_back(xcb_randr_get_output_info(c, outputs[i], configured));
  std::vector<std::pair<xcb_randr_output_t, xcb_randr_get_crtc_info_cookie_t>> driven;
  for (int i = 0; i < count; ++i) {
    const auto info = awaitReply(c, infos[i], xcb_randr_get_output_info_reply);
    if (!info || info->connection != XCB_RANDR_CONNECTION_CONNECTED || info->crtc == XCB_NONE) continue;
    driven.emplace_back(outputs[i], xcb_randr_get_crtc_info(c, info->crtc, configured));
  }
  std::vector<CaptureDisplay> displays;
  for (const auto& [output, cookie] : driven) {
    const auto crtc = awaitReply(c, cookie, xcb_randr_get_crtc_info_reply);
    if (crtc && crtc->mode != XCB_NONE && crtc->width > 0 && crtc->height > 0) displays.push_back({DisplayId{output}});
  }
  return displays;
}

}  // namespace

std::optional<ShareableContent> readContent(const CaptureConnection& connection, WindowLevel stageLevel) {
  xcb_connection_t* c = connection.get();
  const auto tree = awaitReply(c, xcb_query_tree(c, connection.root()), xcb_query_tree_reply);
  ShareableContent content;
  content.displays = readDisplays(c, connection.root());
  if (!tree) return std::nullopt;
  const xcb_window_t* children = xcb_query_tree_children(tree.reply.get());
  const int count = xcb_query_tree_children_length(tree.reply.get());
  struct Pending {
    xcb_window_t window;
    xcb_get_window_attributes_cookie_t attributes;
    OwnerQuery owner;
  };
  std::vector<Pending> pending;
  pending.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    pending.push_back({children[i], xcb_get_window_attributes(c, children[i]),
                       askOwner(c, connection.atoms(), connection.clientIds(), children[i])});
  }
  for (const Pending& p : pending) {
    const auto attributes = awaitReply(c, p.attributes, xcb_get_window_attributes_reply);
    const std::optional<pid_t> owner = readOwner(c, p.owner);
    // Gone since the tree was read: not listed.
    if (!attributes) continue;
    content.windows.push_back({WindowId{p.window}, owner, attributes->override_redirect != 0 ? stageLevel : 0,
                               attributes->map_state == XCB_MAP_STATE_VIEWABLE});
  }
  if (connection.broken()) return std::nullopt;
  return content;
}

}  // namespace wrenmoor::x11
