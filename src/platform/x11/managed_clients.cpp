#include "platform/x11/managed_clients.h"

#include <cstdint>

#include "platform/x11/connection.h"

namespace wrenmoor::x11 {
namespace {

// Frames nest a client a level or two deep; deeper trees are not a manager's.
constexpr int MOST_LEVELS = 6;

struct Node {
  xcb_window_t id = XCB_NONE;
  bool managed = false;  // carries WM_STATE
  std::vector<std::size_t> children;
};

// One top's subtree as far as it was read; node 0 is the top.
struct Search {
  std::vector<Node> nodes;
  bool decided = false;
};

// The client as the ICCCM's depth-first search finds it in the subtree read.
std::optional<xcb_window_t> clientBelow(const Search& search, std::size_t at) {
  const Node& node = search.nodes[at];
  for (std::size_t child : node.children)
    if (search.nodes[child].managed) return search.nodes[child].id;
  for (std::size_t child : node.children)
    if (const auto found = clientBelow(search, child)) return found;
  return std::nullopt;
}

struct Place {
  std::size_t search;
  std::size_t node;
};

}  // namespace

std::vector<std::optional<xcb_window_t>> managedClients(xcb_connection_t* c, xcb_atom_t wmState,
                                                        std::span<const xcb_window_t> tops) {
  std::vector<Search> searches(tops.size());
  std::vector<Place> level;
  for (std::size_t i = 0; i < tops.size(); ++i) {
    searches[i].nodes.push_back({tops[i], false, {}});
    level.push_back({i, 0});
  }
  for (int depth = 0; depth < MOST_LEVELS && !level.empty(); ++depth) {
    // Which of this level carry WM_STATE: its length is not needed, only whether it is there.
    std::vector<xcb_get_property_cookie_t> states;
    states.reserve(level.size());
    for (const Place& p : level)
      states.push_back(
          xcb_get_property(c, 0, searches[p.search].nodes[p.node].id, wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
    for (std::size_t i = 0; i < level.size(); ++i) {
      const auto state = awaitReply(c, states[i], xcb_get_property_reply);
      Search& search = searches[level[i].search];
      search.nodes[level[i].node].managed = state && state->type != XCB_NONE;
      // The top itself, or one of its children: nothing deeper can come first.
      if (search.nodes[level[i].node].managed && level[i].node == 0) search.decided = true;
      if (search.nodes[level[i].node].managed && depth == 1) search.decided = true;
    }
    // Below every window of an undecided search that is no client itself.
    std::vector<Place> below;
    for (const Place& p : level)
      if (!searches[p.search].decided && !searches[p.search].nodes[p.node].managed) below.push_back(p);
    std::vector<xcb_query_tree_cookie_t> trees;
    trees.reserve(below.size());
    for (const Place& p : below) trees.push_back(xcb_query_tree(c, searches[p.search].nodes[p.node].id));
    level.clear();
    for (std::size_t i = 0; i < below.size(); ++i) {
      const auto tree = awaitReply(c, trees[i], xcb_query_tree_reply);
      if (!tree) continue;  // gone meanwhile
      Search& search = searches[below[i].search];
      const xcb_window_t* children = xcb_query_tree_children(tree.reply.get());
      const int count = xcb_query_tree_children_length(tree.reply.get());
      for (int k = 0; k < count; ++k) {
        search.nodes[below[i].node].children.push_back(search.nodes.size());
        level.push_back({below[i].search, search.nodes.size()});
        search.nodes.push_back({children[k], false, {}});
      }
    }
  }
  std::vector<std::optional<xcb_window_t>> clients;
  clients.reserve(searches.size());
  for (const Search& search : searches) {
    if (search.nodes.front().managed)
      clients.push_back(search.nodes.front().id);
    else
      clients.push_back(clientBelow(search, 0));
  }
  return clients;
}

}  // namespace wrenmoor::x11
