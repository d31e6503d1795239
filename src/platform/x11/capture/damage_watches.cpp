/*
 * Keeps each window's damaged flag in step with two lists of indices into the caller's vector, so
 * a report finds its window by binary search and a frame visits just the listed windows. The
 * indices go stale when the vector is reordered, so index must run before the other lookups.
 */
#include "platform/x11/capture/damage_watches.h"

#include <xcb/damage.h>

#include <algorithm>

namespace wrenmoor::x11 {

void DamageWatches::create(SceneWindow& window) {
  xcb_connection_t* c = display_.get();
  const std::uint32_t id = xcb_generate_id(c);
  xcb_damage_create(c, id, window.id, XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES);
  // Empties the initial whole-window region; left in place, later drawing would add nothing to it
  // and go unreported.
  xcb_damage_subtract(c, id, XCB_NONE, XCB_NONE);
  window.damage = OwnedXid<xcb_damage_destroy>(c, id);
  window.damaged = false;
  window.creationReport = true;
}

void DamageWatches::index(const std::vector<SceneWindow>& windows) {
  byDamage_.clear();
  damagedAt_.clear();
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (windows[i].damage.get() != 0) byDamage_.emplace_back(windows[i].damage.get(), i);
    if (windows[i].damaged) damagedAt_.push_back(i);
  }
  std::sort(byDamage_.begin(), byDamage_.end());
}

std::optional<std::size_t> DamageWatches::windowOf(std::uint32_t damage) const {
  const auto at = std::lower_bound(byDamage_.begin(), byDamage_.end(), damage,
                                   [](const auto& entry, std::uint32_t object) { return entry.first < object; });
  // The search stops at the first object not below the one sought: with 5 and 9 held, 7 lands on
  // 9.
  if (at == byDamage_.end() || at->first != damage) return std::nullopt;
  return at->second;
}

void DamageWatches::damaged(std::vector<SceneWindow>& windows, std::size_t index) {
  if (!std::exchange(windows[index].damaged, true)) damagedAt_.push_back(index);
}

void DamageWatches::subtract(std::vector<SceneWindow>& windows) {
  xcb_connection_t* c = display_.get();
  for (std::size_t i : damagedAt_) {
    SceneWindow& w = windows[i];
    // An index may outlast its flag, since create clears the flag but not the list.
    if (!std::exchange(w.damaged, false) || w.damage.get() == 0) continue;
    xcb_damage_subtract(c, w.damage.get(), XCB_NONE, XCB_NONE);
  }
  damagedAt_.clear();
}

}  // namespace wrenmoor::x11
