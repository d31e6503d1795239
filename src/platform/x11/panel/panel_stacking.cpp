#include "platform/x11/panel/panel_stacking.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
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

struct PanelStacking::Survey {
  std::uint32_t sequence = 0;  // of the request for the tree
  Redirection redirection = Redirection::None;
  std::vector<StackedWindow> above;  // the panel's siblings above it, bottom to top
  std::size_t unanswered = 0;        // windows whose state is still to come
};

PanelStacking::PanelStacking(Display& display, xcb_window_t panel)
    : connection_(display.connection()), queue_(display.queue()), replies_(display.replies()), panel_(panel) {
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
  budget_ = RestackBudget{};
}

void PanelStacking::handle(const xcb_generic_event_t& event) {
  if (phase_ != Phase::Watching && phase_ != Phase::Surveying) return;
  // Sent by a client, not by the server: it tells nothing of the real stack.
  if ((event.response_type & 0x80) != 0) return;
  const xcb_window_t root = connection_.root();
  switch (event.response_type & 0x7f) {
    case XCB_MAP_NOTIFY: {
      const auto& map = reinterpret_cast<const xcb_map_notify_event_t&>(event);
      if (map.event != root || map.override_redirect) return;
      break;
    }
    case XCB_CONFIGURE_NOTIFY: {
      // Override-redirect windows other than the panel move among their own level only.
      const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
      if (configure.event != root || (configure.override_redirect && configure.window != panel_)) return;
      break;
    }
    case XCB_CIRCULATE_NOTIFY:
      if (reinterpret_cast<const xcb_circulate_notify_event_t&>(event).event != root) return;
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
  if (after(event, survey_->sequence)) stale_ = true;
}

void PanelStacking::survey() {
  auto asked = std::make_shared<Survey>();
  survey_ = asked;
  phase_ = Phase::Surveying;
  stale_ = false;
  xcb_connection_t* c = connection_.get();
  const xcb_window_t root = connection_.root();
  const std::weak_ptr<Survey> current = asked;
  // Whoever selects the root's substructure redirection manages the windows;
  // the program itself never does.
  replies_.when<xcb_get_window_attributes_reply_t>(
      xcb_get_window_attributes(c, root), [current](Answer<xcb_get_window_attributes_reply_t> answer) {
        const auto taken = current.lock();
        if (taken && answer && (answer->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0)
          taken->redirection = Redirection::WindowManager;
      });
  const auto tree = xcb_query_tree(c, root);
  asked->sequence = tree.sequence;
  replies_.when<xcb_query_tree_reply_t>(tree, [this, current](Answer<xcb_query_tree_reply_t> answer) {
    const auto taken = current.lock();
    if (!taken) return;
    // Without an answer the connection broke, which the event pump reports.
    if (!answer) {
      phase_ = Phase::Off;
      survey_.reset();
      return;
    }
    treeRead(taken, *answer.reply);
  });
}

void PanelStacking::treeRead(const std::shared_ptr<Survey>& asked, const xcb_query_tree_reply_t& tree) {
  const xcb_window_t* children = xcb_query_tree_children(&tree);
  const xcb_window_t* end = children + xcb_query_tree_children_length(&tree);
  const xcb_window_t* panel = std::find(children, end, panel_);
  if (panel != end) {
    for (const xcb_window_t* child = panel + 1; child != end; ++child) asked->above.push_back({*child});
  }
  asked->unanswered = asked->above.size();
  if (asked->unanswered == 0) {
    surveyed(*asked);
    return;
  }
  xcb_connection_t* c = connection_.get();
  const std::weak_ptr<Survey> current = asked;
  for (std::size_t i = 0; i < asked->above.size(); ++i) {
    replies_.when<xcb_get_window_attributes_reply_t>(
        xcb_get_window_attributes(c, asked->above[i].id),
        [this, current, i](Answer<xcb_get_window_attributes_reply_t> answer) {
          const auto taken = current.lock();
          if (!taken) return;
          // A window destroyed since the tree was read counts as unmapped.
          if (answer) {
            taken->above[i].overrideRedirect = answer->override_redirect != 0;
            taken->above[i].mapped = answer->map_state != XCB_MAP_STATE_UNMAPPED;
          }
          if (--taken->unanswered == 0) surveyed(*taken);
        });
  }
}

void PanelStacking::surveyed(const Survey& answered) {
  const std::vector<Restack> restacks = restacksBelowPanel(answered.above, panel_, answered.redirection);
  const bool stale = stale_;
  survey_.reset();
  phase_ = Phase::Watching;
  if (restacks.empty()) {
    // Something changed while the answers came: look again.
    if (stale) survey();
    return;
  }
  // A stack read before the latest changes still names the windows to restack:
  // acted on at once, so that a window that keeps moving cannot put it off,
  // and the look that follows sees to what it missed.
  if (const auto length = budget_.restackAt(queue_.now())) {
    const auto riser = std::find_if(answered.above.rbegin(), answered.above.rend(),
                                    [](const StackedWindow& w) { return w.mapped && !w.overrideRedirect; });
    pause(riser->id, *length);
    return;
  }
  restack(restacks);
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

void PanelStacking::pause(std::uint32_t riser, Seconds length) {
  phase_ = Phase::Pausing;
  if (!std::exchange(toldOfPause_, true))
    diagnose("window " + hex(riser) + " keeps rising above the panel: the panel leaves the stacking alone for a while");
  pauseEnd_ = queue_.postAfter(length, [this] {
    budget_.resumed(queue_.now());
    survey();
  });
}

}  // namespace wrenmoor::x11
