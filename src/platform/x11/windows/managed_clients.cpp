#include "platform/x11/windows/managed_clients.h"

#include <cstdint>
#include <unordered_map>

#include "platform/x11/display/connection.h"

namespace wrenmoor::x11 {
namespace {

// Frames nest a client a level or two deep; deeper trees are not a manager's.
constexpr int MOST_LEVELS = 6;
// Far more clients than any desktop shows; a longer list is read in part.
constexpr std::uint32_t MOST_LISTED = 65536;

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

// Reads which windows of `level` carry WM_STATE (its length is not needed,
// only whether it is there), deciding the searches it settles.
void markManaged(xcb_connection_t* c, xcb_atom_t wmState, std::vector<Search>& searches,
                 const std::vector<Place>& level, int depth) {
  std::vector<xcb_get_property_cookie_t> states;
  states.reserve(level.size());
  for (const Place& p : level)
    states.push_back(
        xcb_get_property(c, 0, searches[p.search].nodes[p.node].id, wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
  for (std::size_t i = 0; i < level.size(); ++i) {
    const auto state = awaitReply(c, states[i], xcb_get_property_reply);
    Search& search = searches[level[i].search];
    Node& node = search.nodes[level[i].node];
    node.managed = state && state->type != XCB_NONE;
    // The top itself, or one of its children: nothing deeper can come first.
    if (node.managed && (level[i].node == 0 || depth == 1)) search.decided = true;
  }
}

// The children of every window of `level` whose search is undecided and that
// is no client itself: the next level.
std::vector<Place> descend(xcb_connection_t* c, std::vector<Search>& searches, const std::vector<Place>& level) {
  std::vector<Place> below;
  for (const Place& p : level)
    if (!searches[p.search].decided && !searches[p.search].nodes[p.node].managed) below.push_back(p);
  std::vector<xcb_query_tree_cookie_t> trees;
  trees.reserve(below.size());
  for (const Place& p : below) trees.push_back(xcb_query_tree(c, searches[p.search].nodes[p.node].id));
  std::vector<Place> next;
  for (std::size_t i = 0; i < below.size(); ++i) {
    const auto tree = awaitReply(c, trees[i], xcb_query_tree_reply);
    if (!tree) continue;  // gone meanwhile
    Search& search = searches[below[i].search];
    const xcb_window_t* children = xcb_query_tree_children(tree.reply.get());
    const int count = xcb_query_tree_children_length(tree.reply.get());
    for (int k = 0; k < count; ++k) {
      search.nodes[below[i].node].children.push_back(search.nodes.size());
      next.push_back({below[i].search, search.nodes.size()});
      search.nodes.push_back({children[k], false, {}});
    }
  }
  return next;
}

// The ICCCM's search below each of `tops`, all at once: every level's WM_STATE,
// then the children of the windows that still matter.
std::vector<std::optional<xcb_window_t>> searchBelow(xcb_connection_t* c, xcb_atom_t wmState,
                                                     std::span<const xcb_window_t> tops) {
  std::vector<Search> searches(tops.size());
  std::vector<Place> level;
  for (std::size_t i = 0; i < tops.size(); ++i) {
    searches[i].nodes.push_back({tops[i], false, {}});
    level.push_back({i, 0});
  }
  for (int depth = 0; depth < MOST_LEVELS && !level.empty(); ++depth) {
    markManaged(c, wmState, searches, level, depth);
    level = descend(c, searches, level);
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

}  // namespace

std::vector<std::optional<xcb_window_t>> managedClients(xcb_connection_t* c, const Atoms& atoms, xcb_window_t root,
                                                        std::span<const xcb_window_t> tops) {
  // Searching a frame costs a request for every window inside it (some 50
  // decorations a frame under openbox); a manager that lists its clients on the
  // root (_NET_CLIENT_LIST) lets each frame be found from its client instead,
  // a request or two a client. Frames the list does not account for, once and
  // only once, are searched.
  const auto list = awaitReply(c, xcb_get_property(c, 0, root, atoms.netClientList, XCB_ATOM_WINDOW, 0, MOST_LISTED),
                               xcb_get_property_reply);
  std::vector<xcb_window_t> listed;
  if (list && list->format == 32) {
    const auto* first = static_cast<const xcb_window_t*>(xcb_get_property_value(list.reply.get()));
    listed.assign(first, first + xcb_get_property_value_length(list.reply.get()) / 4);
  }
  std::unordered_map<xcb_window_t, std::size_t> topIndex;
  for (std::size_t i = 0; i < tops.size(); ++i) topIndex.emplace(tops[i], i);

  std::vector<std::optional<xcb_window_t>> clients(tops.size());
  std::vector<int> claims(tops.size(), 0);
  struct Climb {
    xcb_window_t client;
    xcb_window_t at;
  };
  // Where a climb from a client reached `parent`: the top it lies in, or a
  // climb on up from there.
  const auto reached = [&](const Climb& climb, xcb_window_t parent, std::vector<Climb>& higher) {
    const auto found = topIndex.find(parent == root ? climb.at : parent);
    if (found != topIndex.end()) {
      ++claims[found->second];
      clients[found->second] = climb.client;
    } else if (parent != root) {
      higher.push_back({climb.client, parent});
    }
  };
  std::vector<Climb> climbing;
  {
    // A client the list names still carries WM_STATE, or the list is stale.
    std::vector<std::pair<xcb_get_property_cookie_t, xcb_query_tree_cookie_t>> cookies;
    cookies.reserve(listed.size());
    for (xcb_window_t client : listed)
      cookies.emplace_back(xcb_get_property(c, 0, client, atoms.wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
                           xcb_query_tree(c, client));
    std::vector<Climb> higher;
    for (std::size_t i = 0; i < listed.size(); ++i) {
      // Both replies are read, so none stays queued.
      const auto state = awaitReply(c, cookies[i].first, xcb_get_property_reply);
      const auto tree = awaitReply(c, cookies[i].second, xcb_query_tree_reply);
      if (state && state->type != XCB_NONE && tree) reached({listed[i], listed[i]}, tree->parent, higher);
    }
    climbing = std::move(higher);
  }
  // Deeper frames: on up, a level at a time.
  for (int level = 1; level < MOST_LEVELS && !climbing.empty(); ++level) {
    std::vector<xcb_query_tree_cookie_t> trees;
    trees.reserve(climbing.size());
    for (const Climb& climb : climbing) trees.push_back(xcb_query_tree(c, climb.at));
    std::vector<Climb> higher;
    for (std::size_t i = 0; i < climbing.size(); ++i) {
      const auto tree = awaitReply(c, trees[i], xcb_query_tree_reply);
      if (tree) reached(climbing[i], tree->parent, higher);  // else gone meanwhile
    }
    climbing = std::move(higher);
  }

  std::vector<xcb_window_t> unaccounted;
  std::vector<std::size_t> where;
  for (std::size_t i = 0; i < tops.size(); ++i) {
    if (claims[i] == 1) continue;
    unaccounted.push_back(tops[i]);
    where.push_back(i);
  }
  const std::vector<std::optional<xcb_window_t>> searched = searchBelow(c, atoms.wmState, unaccounted);
  for (std::size_t i = 0; i < where.size(); ++i) clients[where[i]] = searched[i];
  return clients;
}

}  // namespace wrenmoor::x11
