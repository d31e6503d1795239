#include "platform/x11/capture/left_out_finder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wrenmoor::x11 {
namespace {

constexpr xcb_window_t ROOT = 1;
// As Xorg gives its clients: 2^21 ids each, client n's from n × 2^21.
constexpr std::uint32_t CLIENT_MASK = 0x1fffff;
constexpr xcb_window_t client(std::uint32_t n, std::uint32_t window) { return n << 21 | window; }

// A window tree as the server holds it: each window's parent.
using Tree = std::map<xcb_window_t, xcb_window_t>;

struct Looked {
  std::set<xcb_window_t> holders;
  std::vector<xcb_window_t> found;
  bool missing = false;
  int roundTrips = 0;               // batches of QueryTree the look needed
  std::vector<xcb_window_t> asked;  // every window asked about, in order
  std::set<xcb_window_t> followedFirst;
};

using Top = LeftOutFinder::Top;

// Plain children of the root: neither override-redirect nor transient.
std::vector<Top> plain(const std::set<xcb_window_t>& ids) {
  std::vector<Top> tops;
  tops.reserve(ids.size());
  for (xcb_window_t id : ids) tops.push_back({id, false, XCB_NONE});
  return tops;
}

// One look of `finder` among `tops`, each question answered from `tree`
// (nothing for a window it does not hold), as the scene answers from the server.
Looked lookAmong(LeftOutFinder& finder, const Tree& tree, const std::vector<Top>& tops) {
  Looked looked;
  std::vector<std::optional<xcb_window_t>> parents;
  for (auto asks = finder.look(tops); !asks.empty(); asks = finder.parentsAre(parents)) {
    ++looked.roundTrips;
    parents.clear();
    for (const LeftOutFinder::Ask& ask : asks) {
      looked.asked.push_back(ask.window);
      if (ask.follow) looked.followedFirst.insert(ask.window);
      const auto at = tree.find(ask.window);
      parents.push_back(at == tree.end() ? std::nullopt : std::optional<xcb_window_t>(at->second));
    }
  }
  looked.holders = finder.holders();
  looked.found = finder.found();
  looked.missing = finder.missing();
  return looked;
}

Looked lookIn(LeftOutFinder& finder, const Tree& tree, const std::set<xcb_window_t>& tops) {
  return lookAmong(finder, tree, plain(tops));
}

// A chain of `depth` windows from `top` (a child of the root) down, numbered
// from `first`: the deepest is first + depth - 1.
Tree chain(xcb_window_t top, xcb_window_t first, int depth) {
  Tree tree{{top, ROOT}};
  xcb_window_t parent = top;
  for (int i = 0; i < depth; ++i) {
    tree[first + static_cast<xcb_window_t>(i)] = parent;
    parent = first + static_cast<xcb_window_t>(i);
  }
  return tree;
}

struct FinderCase {
  const char* name;
  Tree tree;
  std::set<xcb_window_t> tops;
  std::set<xcb_window_t> excluded;
  std::set<xcb_window_t> holders;
  std::vector<xcb_window_t> found;
  bool missing;
};

void PrintTo(const FinderCase& c, std::ostream* out) { *out << c.name; }

// A case's description as a test name.
std::string nameOf(const char* description) {
  std::string name = description;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

std::string finderCaseName(const testing::TestParamInfo<FinderCase>& param) { return nameOf(param.param.name); }

class LeftOutFinderCases : public testing::TestWithParam<FinderCase> {};

TEST_P(LeftOutFinderCases, FindWhatHoldsEachExcludedId) {
  const FinderCase& c = GetParam();
  LeftOutFinder finder(ROOT, CLIENT_MASK);
  finder.setExcluded(c.excluded);
  const Looked looked = lookIn(finder, c.tree, c.tops);
  EXPECT_EQ(looked.holders, c.holders);
  EXPECT_EQ(looked.found, c.found);
  EXPECT_EQ(looked.missing, c.missing);
  // Every window asked about that exists stays followed, so that a move after
  // its answer is told.
  for (xcb_window_t w : looked.asked) EXPECT_EQ(finder.followed().contains(w), c.tree.contains(w)) << w;
}

INSTANTIATE_TEST_SUITE_P(
    Trees, LeftOutFinderCases,
    testing::Values(
        FinderCase{"a child of the root stands for itself", {{10, ROOT}}, {10}, {10}, {10}, {10}, false},
        FinderCase{"a client is left out with its frame", {{10, ROOT}, {20, 10}}, {10}, {20}, {10}, {20}, false},
        FinderCase{"an embedded window deep inside", chain(10, 100, 12), {10}, {111}, {10}, {111}, false},
        FinderCase{"an embedded window 300 levels down", chain(10, 1000, 300), {10}, {1299}, {10}, {1299}, false},
        FinderCase{"two ids in one frame", {{10, ROOT}, {20, 10}, {21, 20}}, {10}, {20, 21}, {10}, {20, 21}, false},
        FinderCase{"an id that names no window", {{10, ROOT}}, {10}, {99}, {}, {}, true},
        FinderCase{"the root is never looked for", {{10, ROOT}}, {10}, {ROOT}, {}, {}, false},
        FinderCase{
            "a child of the root newer than the reading", {{30, ROOT}, {31, 30}}, {10}, {31}, {30}, {31}, false}),
    finderCaseName);

TEST(LeftOutFinder, AClimbFindsItsHolderInOneLookWhateverTheDepth) {
  LeftOutFinder finder(ROOT, CLIENT_MASK);
  finder.setExcluded({1999});
  const Looked looked = lookIn(finder, chain(10, 1000, 1000), {10});
  EXPECT_EQ(looked.holders, (std::set<xcb_window_t>{10}));
  EXPECT_EQ(looked.roundTrips, 1000);
  EXPECT_FALSE(finder.unresolved());
}

TEST(LeftOutFinder, AClimbBeyondAnyDesktopGivesUpUnresolvedAndIsLookedForAgain) {
  LeftOutFinder finder(ROOT, CLIENT_MASK);
  const Tree tree = chain(10, 1000, 70000);
  finder.setExcluded({1000 + 70000 - 1});
  const Looked first = lookIn(finder, tree, {10});
  EXPECT_TRUE(first.holders.empty());
  EXPECT_TRUE(finder.unresolved()) << "where it lies is not known: nothing may be drawn";
  EXPECT_TRUE(finder.stale());
  // The next look climbs on from where the first gave up.
  const Looked second = lookIn(finder, tree, {10});
  EXPECT_EQ(second.holders, (std::set<xcb_window_t>{10}));
  EXPECT_FALSE(finder.unresolved());
  EXPECT_LT(second.roundTrips, 70000 - 60000);
}

struct PopupCase {
  const char* name;
  std::vector<Top> tops;
  std::set<xcb_window_t> excluded;
  std::set<xcb_window_t> holders;
};

void PrintTo(const PopupCase& c, std::ostream* out) { *out << c.name; }

class LeftOutPopups : public testing::TestWithParam<PopupCase> {};

TEST_P(LeftOutPopups, GoWithTheWindowsLeftOut) {
  const PopupCase& c = GetParam();
  Tree tree;
  for (const Top& top : c.tops) tree[top.id] = ROOT;
  // Client 7's application window, inside client 1's frame (a window manager).
  tree[client(7, 5)] = client(1, 1);
  LeftOutFinder finder(ROOT, CLIENT_MASK);
  finder.setExcluded(c.excluded);
  const Looked looked = lookAmong(finder, tree, c.tops);
  EXPECT_EQ(looked.holders, c.holders);
  // What was left out is told, by the ids named and the popups' own.
  std::set<xcb_window_t> told(looked.found.begin(), looked.found.end());
  for (xcb_window_t popup : c.holders) {
    if (popup == client(1, 1) || c.excluded.contains(popup)) continue;
    EXPECT_TRUE(told.contains(popup)) << popup;
  }
}

std::string popupCaseName(const testing::TestParamInfo<PopupCase>& param) { return nameOf(param.param.name); }

const Top FRAME{client(1, 1), false, XCB_NONE};               // holds client 7's window
const Top TOOLTIP{client(7, 9), true, XCB_NONE};              // client 7's own, no transient
const Top MENU{client(7, 10), true, client(7, 5)};            // transient for the application window
const Top SUBMENU{client(8, 3), true, client(7, 10)};         // another client's, transient for the menu
const Top DIALOG{client(9, 2), false, client(7, 5)};          // an unmanaged dialog of it
const Top STRANGER{client(9, 4), true, XCB_NONE};             // another client's menu
const Top SAME_CLIENT_PLAIN{client(7, 11), false, XCB_NONE};  // client 7's, but not a popup
const Top SPOOF{client(9, 6), true, client(3, 3)};            // transient for a window not left out

INSTANTIATE_TEST_SUITE_P(
    Popups, LeftOutPopups,
    testing::Values(PopupCase{"the client's own override redirect windows",
                              {FRAME, TOOLTIP, SAME_CLIENT_PLAIN, STRANGER},
                              {client(7, 5)},
                              {client(1, 1), client(7, 9)}},
                    PopupCase{"transient windows and their own transients",
                              {FRAME, MENU, SUBMENU, DIALOG, SPOOF},
                              {client(7, 5)},
                              {client(1, 1), client(7, 10), client(8, 3), client(9, 2)}},
                    PopupCase{"nothing named, nothing taken", {FRAME, TOOLTIP, MENU}, {}, {}},
                    PopupCase{
                        "a named id that names no window takes no popups", {FRAME, TOOLTIP}, {client(7, 77)}, {}}),
    popupCaseName);

TEST(LeftOutFinder, AMoveOnTheWayUpIsClimbedAgainFromWhereItHappened) {
  // 40 is embedded in 30, inside frame 10; then 30 is taken into frame 11.
  Tree tree{{10, ROOT}, {11, ROOT}, {30, 10}, {40, 30}};
  LeftOutFinder finder(ROOT, CLIENT_MASK);
  finder.setExcluded({40});
  EXPECT_EQ(lookIn(finder, tree, {10, 11}).holders, (std::set<xcb_window_t>{10}));

  tree[30] = 11;
  EXPECT_FALSE(finder.moved(11));  // not on the way up: nothing to climb again
  EXPECT_FALSE(finder.stale());
  EXPECT_TRUE(finder.moved(30));
  EXPECT_TRUE(finder.stale());
  const Looked again = lookIn(finder, tree, {10, 11});
  EXPECT_EQ(again.holders, (std::set<xcb_window_t>{11}));
  // Below the moved window the way up is as it was: only 30 is asked again.
  EXPECT_EQ(again.asked, (std::vector<xcb_window_t>{30}));
  EXPECT_FALSE(finder.stale());
}

TEST(LeftOutFinder, AHolderTakenIntoAFrameIsClimbedOnFrom) {
  // A window manager frames top-level 20, which holds the excluded 25.
  Tree tree{{20, ROOT}, {25, 20}};
  LeftOutFinder finder(ROOT, CLIENT_MASK);
  finder.setExcluded({25});
  EXPECT_EQ(lookIn(finder, tree, {20}).holders, (std::set<xcb_window_t>{20}));

  tree[20] = 50;
  tree[50] = ROOT;
  const Looked framed = lookIn(finder, tree, {50});
  EXPECT_EQ(framed.holders, (std::set<xcb_window_t>{50}));
  EXPECT_EQ(framed.asked, (std::vector<xcb_window_t>{20}));
}

TEST(LeftOutFinder, AnIdNoLongerExcludedIsForgotten) {
  LeftOutFinder finder(ROOT, CLIENT_MASK);
  finder.setExcluded({20, 21});
  const Tree tree{{10, ROOT}, {20, 10}, {21, 10}};
  EXPECT_EQ(lookIn(finder, tree, {10}).found, (std::vector<xcb_window_t>{20, 21}));
  finder.setExcluded({21});
  const Looked looked = lookIn(finder, tree, {10});
  EXPECT_EQ(looked.found, (std::vector<xcb_window_t>{21}));
  EXPECT_EQ(looked.roundTrips, 0);  // what was found stands while its holder does
}

TEST(LeftOutFinder, AFollowedWindowThatIsGoneIsFollowedAnewWhenItComes) {
  LeftOutFinder finder(ROOT, CLIENT_MASK);
  finder.setExcluded({20});
  Tree tree{{10, ROOT}, {20, 10}};
  EXPECT_EQ(lookIn(finder, tree, {10}).followedFirst, (std::set<xcb_window_t>{20}));
  finder.destroyed(20);
  finder.moved(20);
  tree.erase(20);
  EXPECT_TRUE(lookIn(finder, tree, {10}).missing);
  tree[20] = 10;
  const Looked back = lookIn(finder, tree, {10});
  EXPECT_EQ(back.holders, (std::set<xcb_window_t>{10}));
  EXPECT_EQ(back.followedFirst, (std::set<xcb_window_t>{20}));
}

}  // namespace
}  // namespace wrenmoor::x11
