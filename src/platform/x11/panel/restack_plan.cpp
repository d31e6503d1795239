#include "platform/x11/panel/restack_plan.h"

#include <algorithm>

namespace wrenmoor::x11 {

std::vector<Restack> restacksBelowPanel(const std::vector<StackedWindow>& above, std::uint32_t panel,
                                        Redirection redirection) {
  const auto rising = [](const StackedWindow& w) { return w.mapped && !w.overrideRedirect; };
  const auto topmost = std::find_if(above.rbegin(), above.rend(), rising);
  if (topmost == above.rend()) return {};
  // Windows above the topmost one stay where they are, in either way.
  const auto end = topmost.base();
  std::vector<Restack> restacks;
  if (redirection == Redirection::None) {
    // Bottom to top, each directly below the panel: the last one sent ends
    // nearest it, as it lay before. Unmapped ones go along, or they would end
    // above windows they lay below.
    for (auto w = above.begin(); w != end; ++w)
      if (!w->overrideRedirect) restacks.push_back({w->id, panel, StackMode::Below});
    return restacks;
  }
  // A manager would decide for itself where an ordinary window goes, or refuse
  // a sibling it does not manage: the panel moves instead.
  restacks.push_back({panel, topmost->id, StackMode::Above});
  std::uint32_t below = panel;
  for (auto w = above.begin(); w != end; ++w) {
    if (!w->overrideRedirect) continue;
    restacks.push_back({w->id, below, StackMode::Above});
    below = w->id;
  }
  return restacks;
}

}  // namespace wrenmoor::x11
