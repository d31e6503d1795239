#include <type_traits>

#include "base/thread_check.h"
#include "stage/stage.h"

namespace wrenmoor {

void Stage::handle(Command command) {
  assertMainThread(platform_.queue);
  std::visit(
      [this](auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, StageCommand>) {
          // The process is on its way out (its stream stopping): a stage now
          // would start a second run after the last event.
          if (ended()) return;
          if (c.exclude) explicit_ = std::move(*c.exclude);
          const bool moves = !pic_ || *pic_ != c.pic;
          pic_ = c.pic;
          leaving_ = false;
          if (!starting() && !playing()) {
            start();
            return;
          }
          if (playing()) {
            if (moves) {
              place(Motion::Animated);
              reconfigure();
            }
            refilter();
          }
          // Otherwise a start is under way; it reads `pic` and `explicit_` when it goes on.
        } else if constexpr (std::is_same_v<T, PointerCommand>) {
          pointer(c);
        } else if constexpr (std::is_same_v<T, ThroughCommand>) {
          panel_->setIgnoresMouseEvents(c.on);
        } else if constexpr (std::is_same_v<T, LeaveCommand>) {
          leave(c.now);
        } else {
          static_assert(std::is_same_v<T, ShotCommand>);
          shot(c.path, c.what);
        }
      },
      command);
}

}  // namespace wrenmoor
