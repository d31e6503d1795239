#include "platform/x11/panel/panel_stacking.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/diagnostics.h"

namespace wrenmoor::x11 {
namespace {

std::string hex(std::uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", id);
  return text;
}

// Whether `event` came from the server after it took the request numbered
// `sequence`, so that the request's answer may not show what the event tells.
bool after(const xcb_generic_event_t& event, std::uint32_t sequence) {
  return static_cast<std::int32_t>(event.full_sequence - sequence) >= 0;
}

}  // namespace

PanelStacking::PanelStacking(Display& display, xcb_window_t panel, const PixelRect& pixels)
    : connection_(display.connection()),
      display_(display),
      queue_(display.queue()),
      replies_(display.replies()),
      panel_(panel),
      pixels_(pixels),
      resourceIdMask_(xcb_get_setup(display.get())->resource_id_mask) {
  listening_ = display.onEvent([this](const xcb_generic_event_t& event) { handle(event); });
}

PanelStacking::~PanelStacking() { pauseEnd_.cancel(); }

void PanelStacking::follow() {
  stop();
  survey();
}

void PanelStacking::stop() {
  phase_ = Phase::Off;
  survey_.reset();
  pauseEnd_.cancel();
  pauseEndsAt_.reset();
  budgets_ = RestackBudgets{};
}

void PanelStacking::handle(const xcb_generic_event_t& event) {
  if (phase_ == Phase::Off) return;
  // Sent by a client, not by the server: it tells nothing of the real stack.
  if ((event.response_type & 0x80) != 0) return;
  const xcb_window_t root = connection_.root();
  switch (event.response_type & 0x7f) {
    // Override-redirect windows count too: a manager's frame may be one, and
    // so may a window over the whole output.
    case XCB_MAP_NOTIFY:
      if (reinterpret_cast<const xcb_map_notify_event_t&>(event).event != root) return;
      break;
    case XCB_CONFIGURE_NOTIFY:
      if (reinterpret_cast<const xcb_configure_notify_event_t&>(event).event != root) return;
      break;
    case XCB_CIRCULATE_NOTIFY:
      if (reinterpret_cast<const xcb_circulate_notify_event_t&>(event).event != root) return;
      break;
    case XCB_REPARENT_NOTIFY:
      // A window taken from the root into a frame: the frame holds a client now.
      if (reinterpret_cast<const xcb_reparent_notify_event_t&>(event).event != root) return;
      break;
    default:
      // A window created or reparented to the root is stacked on top, but
      // shows only once mapped, which is noticed then.
      return;
  }
  if (phase_ == Phase::Watching) {
    survey();
    return;
  }
  if (after(event, survey_->sequence())) stale_ = true;
}

void PanelStacking::lookAgain() {
  if (phase_ == Phase::Watching)
    survey();
  else if (phase_ == Phase::Surveying)
    stale_ = true;
}

void PanelStacking::survey() {
  phase_ = Phase::Surveying;
  stale_ = false;
  survey_.reset();
  survey_ = StackSurvey::start(display_, panel_, [this](std::optional<StackSurvey::Result> answer) {
    // Without an answer the connection broke, which the event pump reports.
    if (!answer) {
      phase_ = Phase::Off;
      survey_.reset();
      return;
    }
    surveyed(*answer);
  });
}

void PanelStacking::surveyed(const StackSurvey::Result& answer) {
  std::optional<TimePoint> pauseEnds;
  const std::vector<StackedWindow> above = judged(answer.above, pauseEnds);
  const std::vector<Restack> restacks = restacksBelowPanel(above, panel_, answer.redirection);
  const bool stale = stale_;
  survey_.reset();
  phase_ = Phase::Watching;
  if (pauseEnds) lookAt(*pauseEnds);
  if (restacks.empty()) {
    // Something changed while the answers came: look again.
    if (stale) survey();
    return;
  }
  // A stack read before the latest changes still names the windows to restack:
  // acted on at once, so that a window that keeps moving cannot put it off,
  // and the look that follows sees to what it missed.
  restack(restacks);
}

std::vector<StackedWindow> PanelStacking::judged(const std::vector<SurveyedWindow>& above,
                                                 std::optional<TimePoint>& pauseEnds) {
  const TimePoint now = queue_.now();
  std::vector<StackedWindow> judged;
  judged.reserve(above.size());
  // A client is charged once a look, however many of its windows rose.
  std::unordered_set<std::uint32_t> charged;
  std::unordered_set<std::uint32_t> spared;
  for (const SurveyedWindow& w : above) {
    StackedWindow& s = judged.emplace_back(StackedWindow{w.id, levelOf(w, pixels_), w.mapped});
    if (!s.mapped || s.level == Level::Stage) continue;
    const auto client = static_cast<std::uint32_t>(clientOf(w, resourceIdMask_));
    if (charged.insert(client).second) {
      if (const auto pause = budgets_.restackAt(ClientId{client}, now)) {
        spared.insert(client);
        pauseEnds = pauseEnds ? std::min(*pauseEnds, pause->ends) : pause->ends;
        if (pause->begins && !std::exchange(toldOfPause_, true))
          diagnose("window " + hex(w.client.value_or(w.id)) +
                   " keeps rising above the panel: the panel leaves its client's windows above it for a while");
      }
    }
    s.spared = spared.contains(client);
  }
  return judged;
}

void PanelStacking::restack(const std::vector<Restack>& restacks) {
  xcb_connection_t* c = connection_.get();
  for (const Restack& r : restacks) {
    const std::uint32_t values[] = {r.sibling, r.mode == StackMode::Above ? std::uint32_t{XCB_STACK_MODE_ABOVE}
                                                                          : std::uint32_t{XCB_STACK_MODE_BELOW}};
    const auto cookie =
        xcb_configure_window_checked(c, r.window, XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    replies_.whenChecked(cookie, [window = r.window](std::optional<XError> error) {
      // A window destroyed or reparented since the survey: the next one settles it.
      if (!error || error->code == XCB_WINDOW || error->code == XCB_MATCH) return;
      diagnose("cannot restack window " + hex(window) + " to keep the panel on top: " + describe(*error));
    });
  }
  // Also the later answer that tells whether the restacks failed.
  survey();
}

void PanelStacking::lookAt(TimePoint ends) {
  if (pauseEnd_.pending() && pauseEndsAt_ && *pauseEndsAt_ <= ends) return;
  pauseEnd_.cancel();
  pauseEndsAt_ = ends;
  pauseEnd_ = queue_.postAfter(std::max(Seconds{0}, ends - queue_.now()), [this] {
    pauseEndsAt_.reset();
    lookAgain();
  });
}

}  // namespace wrenmoor::x11
