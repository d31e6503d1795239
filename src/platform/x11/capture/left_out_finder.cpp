#include "platform/x11/capture/left_out_finder.h"

#include <algorithm>
#include <utility>

namespace wrenmoor::x11 {
namespace {

// X sets no bound on how deep windows nest. A look that has climbed this
// many levels has met a tree no desktop holds, or one a client keeps moving
// under the climb: it gives up, unresolved, and the next look (the scene
// makes it with the server held still) climbs on from there.
constexpr int MOST_LEVELS = 65536;

}  // namespace

std::vector<LeftOutFinder::Ask> LeftOutFinder::look(const std::vector<Top>& tops) {
  holders_.clear();
  found_.clear();
  climbing_.clear();
  tops_ = tops;
  topIds_.clear();
  for (const Top& top : tops_) topIds_.insert(top.id);
  levels_ = 0;
  stale_ = false;
  missing_ = false;
  unresolved_ = false;
  std::erase_if(climbs_, [this](const auto& climb) { return !excluded_.contains(climb.first); });
  for (xcb_window_t id : excluded_) {
    // The root holds every window and is in no picture; its events are the
    // window list's, which following it on its own would take away.
    if (id == root_) continue;
    if (topIds_.contains(id)) {
      climbs_.erase(id);
      holders_.insert(id);
      found_.push_back(id);
      continue;
    }
    Climb& climb = climbs_[id];
    if (climb.holder != XCB_NONE && topIds_.contains(climb.holder)) {
      holders_.insert(climb.holder);
      found_.push_back(id);
      continue;
    }
    // What held it is no child of the root any more (a manager framed it):
    // the climb goes on from there.
    if (climb.holder != XCB_NONE) climb.path.push_back(std::exchange(climb.holder, XCB_NONE));
    if (climb.path.empty()) climb.path.push_back(id);
    climbing_.push_back(id);
  }
  return asks();
}

std::vector<LeftOutFinder::Ask> LeftOutFinder::asks() {
  if (levels_ == MOST_LEVELS && !climbing_.empty()) {
    unresolved_ = true;
    stale_ = true;
  }
  if (climbing_.empty() || levels_ == MOST_LEVELS) {
    finish();
    return {};
  }
  ++levels_;
  std::vector<Ask> asks;
  asks.reserve(climbing_.size());
  for (xcb_window_t id : climbing_) {
    const xcb_window_t reached = climbs_[id].path.back();
    asks.push_back({reached, followed_.insert(reached).second});
  }
  return asks;
}

std::vector<LeftOutFinder::Ask> LeftOutFinder::parentsAre(const std::vector<std::optional<xcb_window_t>>& parents) {
  std::vector<xcb_window_t> next;
  for (std::size_t i = 0; i < climbing_.size(); ++i) {
    Climb& climb = climbs_[climbing_[i]];
    const std::optional<xcb_window_t> parent = i < parents.size() ? parents[i] : std::nullopt;
    if (!parent || *parent == XCB_NONE) {
      // Gone, or never there: nothing to leave out until it comes, and
      // then it is to be followed anew.
      followed_.erase(climb.path.back());
      climb.path.clear();
      continue;
    }
    if (*parent == root_) {
      // A child of the root that came since the windows were read holds it.
      climb.holder = climb.path.back();
      climb.path.pop_back();
    } else if (topIds_.contains(*parent)) {
      climb.holder = *parent;
    } else {
      climb.path.push_back(*parent);
      next.push_back(climbing_[i]);
      continue;
    }
    holders_.insert(climb.holder);
    found_.push_back(climbing_[i]);
  }
  climbing_ = std::move(next);
  return asks();
}

void LeftOutFinder::finish() {
  climbing_.clear();
  missing_ =
      std::any_of(climbs_.begin(), climbs_.end(), [](const auto& climb) { return climb.second.holder == XCB_NONE; });
  addPopups();
  std::sort(found_.begin(), found_.end());
}

void LeftOutFinder::addPopups() {
  std::set<std::uint32_t> clients;
  for (xcb_window_t id : found_) clients.insert(id & ~clientMask_);
  // What a transient window may name: a child of the root left out, or an
  // excluded window wherever it sits.
  std::set<xcb_window_t> named(found_.begin(), found_.end());
  named.insert(holders_.begin(), holders_.end());
  // A popup may be transient for another popup (a submenu): until nothing more joins.
  for (bool joined = true; joined;) {
    joined = false;
    for (const Top& top : tops_) {
      if (holders_.contains(top.id)) continue;
      const bool ownPopup = top.overrideRedirect && clients.contains(top.id & ~clientMask_);
      const bool transient = top.transientFor != XCB_NONE && named.contains(top.transientFor);
      if (!ownPopup && !transient) continue;
      holders_.insert(top.id);
      named.insert(top.id);
      found_.push_back(top.id);
      joined = true;
    }
  }
}

bool LeftOutFinder::moved(xcb_window_t window) {
  bool moved = false;
  for (auto& [id, climb] : climbs_) {
    const auto at = std::find(climb.path.begin(), climb.path.end(), window);
    if (at == climb.path.end()) continue;
    // Below it the way up is as it was; from it on, it is climbed again.
    climb.path.erase(at + 1, climb.path.end());
    climb.holder = XCB_NONE;
    moved = true;
  }
  if (moved) stale_ = true;
  return moved;
}

}  // namespace wrenmoor::x11
