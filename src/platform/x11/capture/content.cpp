/*
 * Takes a snapshot of the outputs and top-level windows that can be captured. Requests of one kind
 * are sent together before their replies are read, so the cost grows with the number of stages
 * rather than of windows. The window lists share one index from the attributes stage on, which
 * keeps the stacking order through to the result. Whatever vanishes midway is left out, but a
 * broken connection voids the whole answer.
 */
#include "platform/x11/capture/content.h"

#include <xcb/randr.h>

#include "platform/x11/managed_clients.h"
#include "platform/x11/window_owner.h"

namespace wrenmoor::x11 {
namespace {

std::vector<CaptureDisplay> readDisplays(xcb_connection_t* c, xcb_window_t root) {
  // The "current" request returns what the server already knows, without probing the hardware for
  // new monitors, which can be slow.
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
    // A connected output that no CRTC drives shows nothing, so it is left out.
    if (!info || info->connection != XCB_RANDR_CONNECTION_CONNECTED || info->crtc == XCB_NONE) continue;
    driven.emplace_back(outputs[i], xcb_randr_get_crtc_info(c, info->crtc, configured));
  }
  std::vector<CaptureDisplay> displays;
  // Two outputs that clone one CRTC are both listed, each under its own id.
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
  // Points into the reply, so `tree` must live as long as this is used. The server lists children
  // bottom to top.
  const xcb_window_t* children = xcb_query_tree_children(tree.reply.get());
  const int count = xcb_query_tree_children_length(tree.reply.get());
  std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
  attributeCookies.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) attributeCookies.push_back(xcb_get_window_attributes(c, children[i]));

  struct Top {
    xcb_window_t window;
    bool overrideRedirect;
    bool viewable;  // the frame's map state is the client's on-screen state
  };
  std::vector<Top> tops;
  std::vector<xcb_window_t> searched;  // the ones a manager may have framed
  for (int i = 0; i < count; ++i) {
    const auto attributes = awaitReply(c, attributeCookies[i], xcb_get_window_attributes_reply);
    // Gone since the tree was read: not listed.
    if (!attributes) continue;
    tops.push_back({children[i], attributes->override_redirect != 0, attributes->map_state == XCB_MAP_STATE_VIEWABLE});
    // Keeps the order of `tops`, which the pairing below depends on.
    if (!tops.back().overrideRedirect) searched.push_back(children[i]);
  }
  // No manager frames an override-redirect window: it is never searched.
  const std::vector<std::optional<xcb_window_t>> clients =
      managedClients(c, connection.atoms(), connection.root(), searched);

  // A managed client stands for its frame: listed under its own id and owner,
  // at the frame's place and level.
  std::vector<xcb_window_t> listed;
  listed.reserve(tops.size());
  // `next` moves only past windows that were searched. With tops A (override-redirect), B and C,
  // `clients` has two entries: A stands for itself, B takes clients[0] and C takes clients[1]. One
  // without a client is listed as itself.
  for (std::size_t i = 0, next = 0; i < tops.size(); ++i)
    listed.push_back(tops[i].overrideRedirect ? tops[i].window : clients[next++].value_or(tops[i].window));
  std::vector<OwnerQuery> owners;
  owners.reserve(listed.size());
  // Asks about the client rather than its frame, since the frame was made by the window manager
  // and would give that as the owner.
  for (xcb_window_t window : listed) owners.push_back(askOwner(c, connection.atoms(), connection.clientIds(), window));
  for (std::size_t i = 0; i < tops.size(); ++i) {
    const std::optional<pid_t> owner = readOwner(c, owners[i]);
    content.windows.push_back(
        {WindowId{listed[i]}, owner, tops[i].overrideRedirect ? stageLevel : 0, tops[i].viewable});
  }
  // Checked last, because replies lost to a break look just like windows that have gone, and the
  // list would merely seem short.
  if (connection.broken()) return std::nullopt;
  return content;
}

}  // namespace wrenmoor::x11
