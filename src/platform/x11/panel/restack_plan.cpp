#include "platform/x11/panel/restack_plan.h"

#include <algorithm>

namespace wrenmoor::x11 {

Level levelOf(const SurveyedWindow& w, const PixelRect& panel) {
  if (!w.overrideRedirect) return Level::Ordinary;
  // Another stage covers the output as this one does; neither may push the other.
  if (w.stagePanel) return Level::Stage;
  if (w.client) return Level::Covering;
  const PixelRect& b = w.bounds;
  const bool coversOutput =
      !panel.empty() && b.x <= panel.x && b.y <= panel.y && b.right() >= panel.right() && b.bottom() >= panel.bottom();
  return coversOutput ? Level::Covering : Level::Stage;
}

ClientId clientOf(const SurveyedWindow& w, std::uint32_t resourceIdMask) {
  return ClientId{w.client.value_or(w.id) & ~resourceIdMask};
}

std::vector<Restack> restacksBelowPanel(const std::vector<StackedWindow>& above, std::uint32_t panel,
                                        Redirection redirection) {
  const auto mustGoBelow = [](const StackedWindow& w) { return w.mapped && w.level != Level::Stage && !w.spared; };
  const auto topmost = std::find_if(above.rbegin(), above.rend(), mustGoBelow);
  if (topmost == above.rend()) return {};
  // Windows above the topmost one stay where they are, in either way.
  const auto end = topmost.base();
  std::vector<Restack> restacks;
  if (redirection == Redirection::None) {
    // Bottom to top, each directly below the panel: the last one sent ends
    // nearest it, as it lay before. Unmapped ones go along, or they would end
    // above windows they lay below.
    for (auto w = above.begin(); w != end; ++w)
      if (w->level != Level::Stage && !w->spared) restacks.push_back({w->id, panel, StackMode::Below});
    return restacks;
  }
  // A manager would decide for itself where an ordinary window goes, or refuse
  // a sibling it does not manage: the panel moves instead.
  restacks.push_back({panel, topmost->id, StackMode::Above});
  std::uint32_t below = panel;
  for (auto w = above.begin(); w != end; ++w) {
    if (w->level != Level::Stage) continue;
    restacks.push_back({w->id, below, StackMode::Above});
    below = w->id;
  }
  return restacks;
}

}  // namespace wrenmoor::x11
