#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/x11/capture/scene_window.h"
#include "platform/x11/display/display.h"

namespace wrenmoor::x11 {

// The scene's DAMAGE objects, one on each window it draws, reporting delta
// rectangles: a DamageNotify needs no round trip, and a window damaged again
// before its damage was subtracted sends no further DamageNotify, so each
// frame subtracts the damage of the windows that reported any. Display thread only.
class DamageWatches {
 public:
  explicit DamageWatches(Display& display) : display_(display) {}

  // Gives `window` a damage object. The server reports a new object's whole
  // window as damaged: that report is skipped as it comes.
  void create(SceneWindow& window);
  // Finds each damage object's window again, and the windows damaged since
  // their damage was last subtracted: after `windows` or an object changed.
  void index(const std::vector<SceneWindow>& windows);
  // The index in `windows` of the window a DamageNotify of `damage` is about;
  // nothing for an object no longer there.
  std::optional<std::size_t> windowOf(std::uint32_t damage) const;
  // `windows[index]` reported damage.
  void damaged(std::vector<SceneWindow>& windows, std::size_t index);
  // Subtracts the damage of every window that reported some: what is drawn
  // after this request is reported anew.
  void subtract(std::vector<SceneWindow>& windows);

 private:
  Display& display_;
  // (damage object, index in the windows), by object: with many windows each
  // DamageNotify would otherwise search them all.
  std::vector<std::pair<std::uint32_t, std::size_t>> byDamage_;
  std::vector<std::size_t> damagedAt_;  // indices of the windows `damaged`
};

}  // namespace wrenmoor::x11
