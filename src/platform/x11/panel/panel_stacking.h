#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/geometry.h"
#include "base/subscription.h"
#include "base/task_queue.h"
#include "platform/x11/display/display.h"
#include "platform/x11/panel/restack_budget.h"
#include "platform/x11/panel/restack_plan.h"
#include "platform/x11/panel/stack_survey.h"

namespace wrenmoor::x11 {

// Keeps the panel above every window below the stage's level while it is on
// screen: it follows the stacking of the root's children and restacks any
// window that comes above the panel and does not belong there (see levelOf and
// restacksBelowPanel). Against a client that keeps raising its windows, it
// leaves that client's windows alone for a while (see RestackBudgets), and says
// so once on stderr; every other window is still put back below at once. It
// never waits for the server. Display thread only.
class PanelStacking {
 public:
  // Follows `panel`, which covers `pixels` (root pixels), on `display`, whose
  // root the window service already watches for structure events. The display
  // outlives it.
  PanelStacking(Display& display, xcb_window_t panel, const PixelRect& pixels);
  ~PanelStacking();
  PanelStacking(const PanelStacking&) = delete;
  PanelStacking& operator=(const PanelStacking&) = delete;

  // The panel was just mapped: looks at the stack now and after every change.
  void follow();
  // The panel was unmapped: stops looking, dropping answers still to come.
  void stop();

 private:
  enum class Phase { Off, Watching, Surveying };

  // Looks again when `event` may have put a window above the panel.
  void handle(const xcb_generic_event_t& event);
  // Looks now, or once the look under way is over.
  void lookAgain();
  void survey();
  // The look's answers came: restacks, or goes back to watching.
  void surveyed(const StackSurvey::Result& answer);
  // The windows above the panel as the plan takes them, those of clients
  // that keep rising spared; the earliest of their pauses' ends, if any.
  std::vector<StackedWindow> judged(const std::vector<SurveyedWindow>& above, std::optional<TimePoint>& pauseEnds);
  // Sends `restacks`, then looks again to see them through.
  void restack(const std::vector<Restack>& restacks);
  // Looks again when the earliest pause ends, at `ends`.
  void lookAt(TimePoint ends);

  const Connection& connection_;
  Display& display_;
  TaskQueue& queue_;
  PendingReplies& replies_;
  const xcb_window_t panel_;
  const PixelRect pixels_;
  const std::uint32_t resourceIdMask_;
  Subscription listening_;
  Phase phase_ = Phase::Off;
  // The look under way while Surveying; answers to any other are dropped.
  std::shared_ptr<StackSurvey> survey_;
  bool stale_ = false;  // the stack changed since the survey under way asked
  RestackBudgets budgets_;
  Cancellable pauseEnd_;
  std::optional<TimePoint> pauseEndsAt_;  // while pauseEnd_ is pending
  bool toldOfPause_ = false;
};

}  // namespace wrenmoor::x11
