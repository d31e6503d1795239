#pragma once

#include <cstdint>
#include <vector>

namespace wrenmoor::x11 {

// One child of the root as the stacking cares about it.
struct StackedWindow {
  std::uint32_t id = 0;
  // At the stage's level: the window manager never stacks it, and it keeps
  // its place among the others of its level, above the panel or below.
  bool overrideRedirect = false;
  bool mapped = false;
};

enum class StackMode { Above, Below };

// One ConfigureWindow: `window` goes directly above or below `sibling`.
struct Restack {
  std::uint32_t window = 0;
  std::uint32_t sibling = 0;
  StackMode mode = StackMode::Below;
};

// Whether a window manager takes over other clients' restacking of ordinary
// windows (it redirects the root's substructure), so that only override-redirect
// windows, the panel among them, can be restacked directly.
enum class Redirection { None, WindowManager };

// The restacks, in the order to send them, that leave no mapped ordinary window
// above `panel`, given the windows stacked above it, bottom to top. Without a
// manager each ordinary window up to the topmost mapped one goes directly below
// the panel; with one the panel goes directly above that topmost window, and the
// override-redirect windows it passes go back above it. Either way ordinary
// windows keep their order among themselves, and override-redirect windows
// theirs, the panel's place included. Nothing when no mapped ordinary window
// lies above the panel.
std::vector<Restack> restacksBelowPanel(const std::vector<StackedWindow>& above, std::uint32_t panel,
                                        Redirection redirection);

}  // namespace wrenmoor::x11
