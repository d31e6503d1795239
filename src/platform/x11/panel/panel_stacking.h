#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/subscription.h"
#include "base/task_queue.h"
#include "platform/x11/display/display.h"
#include "platform/x11/panel/restack_budget.h"
#include "platform/x11/panel/restack_plan.h"

namespace wrenmoor::x11 {

// Keeps the panel above every window below the stage's level while it is on
// screen: it follows the stacking of the root's children and restacks any
// ordinary window that comes above the panel (see restacksBelowPanel).
// Against a client that keeps raising one, it stops for a while (see
// RestackBudget), and says so once on stderr. It never waits for the server.
// Display thread only.
class PanelStacking {
 public:
  // Follows `panel` on `display`, whose root the window service already
  // watches for structure events. The display outlives it.
  PanelStacking(Display& display, xcb_window_t panel);
  ~PanelStacking();
  PanelStacking(const PanelStacking&) = delete;
  PanelStacking& operator=(const PanelStacking&) = delete;

  // The panel was just mapped: looks at the stack now and after every change.
  void follow();
  // The panel was unmapped: stops looking, dropping answers still to come.
  void stop();

 private:
  enum class Phase { Off, Watching, Surveying, Pausing };
  struct Survey;

  // Looks again when `event` may have put an ordinary window above the panel.
  void handle(const xcb_generic_event_t& event);
  // Asks for the root's children and whether a window manager redirects them.
  void survey();
  // Asks for the state of each window above the panel in `tree`, for `asked`.
  void treeRead(const std::shared_ptr<Survey>& asked, const xcb_query_tree_reply_t& tree);
  // Every answer of `answered` came: restacks, pauses or goes back to watching.
  void surveyed(const Survey& answered);
  // Sends `restacks`, then looks again to see them through.
  void restack(const std::vector<Restack>& restacks);
  // Leaves the stack alone for `length`; `riser` is the window that kept rising.
  void pause(std::uint32_t riser, Seconds length);

  const Connection& connection_;
  TaskQueue& queue_;
  PendingReplies& replies_;
  const xcb_window_t panel_;
  Subscription listening_;
  Phase phase_ = Phase::Off;
  // The survey under way while Surveying; answers to any other are dropped.
  std::shared_ptr<Survey> survey_;
  bool stale_ = false;  // the stack changed since the survey under way asked
  RestackBudget budget_;
  Cancellable pauseEnd_;
  bool toldOfPause_ = false;
};

}  // namespace wrenmoor::x11
