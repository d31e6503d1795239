#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/geometry.h"

namespace wrenmoor::x11 {

// Where a child of the root belongs beside the panel.
enum class Level {
  // An application's window, or a window manager's frame of one: never above
  // the panel while it is mapped. A manager takes over other clients'
  // restacking of it.
  Ordinary,
  // Override-redirect, so anyone may restack it, yet not of the stage's level:
  // a frame that a window manager made override-redirect (as i3 does), or a
  // window over the whole output. Never above the panel while it is mapped.
  Covering,
  // Override-redirect at the stage's level: menus, tooltips and popups of
  // other clients, another stage's panel. It keeps its place among the others
  // of its level, above the panel or below.
  Stage,
};

// One child of the root as the stacking cares about it.
struct StackedWindow {
  std::uint32_t id = 0;
  Level level = Level::Ordinary;
  bool mapped = false;
  // Its client keeps raising its windows above the panel: it may stay there
  // for now, and is restacked only where that cannot be helped.
  bool spared = false;
};

// What the server tells of a child of the root that lies above the panel; of
// an unmapped one, only that.
struct SurveyedWindow {
  std::uint32_t id = 0;
  bool mapped = false;
  bool overrideRedirect = false;
  PixelRect bounds;  // in root pixels, border included
  // The client window it holds as the ICCCM finds it (itself or a descendant
  // that carries WM_STATE), when there is one.
  std::optional<std::uint32_t> client;
  bool stagePanel = false;  // marked as a stage's panel
};

// The level of `w` beside a panel covering `panel` (root pixels). An
// override-redirect window is a manager's frame when it holds a managed
// client; one that covers the whole output would hide it as a frame does. A
// menu or tooltip holds no managed client and leaves part of the output free.
Level levelOf(const SurveyedWindow& w, const PixelRect& panel);

// An X client's own part of the ids it makes: the server gives each
// connection a base and `resourceIdMask` (from the connection setup) covers the
// bits it may choose, so the rest names the connection that made the window.
enum class ClientId : std::uint32_t {};

// The client `w` counts for when it keeps rising above the panel. A window
// counts for the client that made it; but a manager makes every frame, so a
// frame counts for the application whose window it holds, or one client's
// fight would stop the restacking of every managed window.
ClientId clientOf(const SurveyedWindow& w, std::uint32_t resourceIdMask);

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

// The restacks, in the order to send them, that leave no mapped window that is
// not spared and not of the stage's level above `panel`, given the windows
// stacked above it, bottom to top. Without a manager each window not of the
// stage's level up to the topmost such mapped one goes directly below the panel,
// spared ones staying where they are; with one the panel goes directly above
// that topmost window, and the windows of the stage's level it passes go back
// above it (spared ones it passes end below it). Either way the windows that
// move keep their order among themselves, and the stage's level its own, the
// panel's place included. Nothing when no such window lies above the panel.
std::vector<Restack> restacksBelowPanel(const std::vector<StackedWindow>& above, std::uint32_t panel,
                                        Redirection redirection);

}  // namespace wrenmoor::x11
