/*
 * Keeps handlers beside a shared flag that their Listening clears; dispatch() skips cleared
 * entries and erases them when it next starts.
 */
#include "platform/x11/event_listeners.h"

#include <algorithm>

namespace wrenmoor::x11 {

EventListeners::Listening EventListeners::listen(std::function<void(const xcb_generic_event_t&)> handler) {
  auto live = std::make_shared<bool>(true);
  entries_.push_back(
      {live, std::make_shared<const std::function<void(const xcb_generic_event_t&)>>(std::move(handler))});
  return Listening(std::move(live));
}

void EventListeners::dispatch(const xcb_generic_event_t& event) {
  std::erase_if(entries_, [](const Entry& entry) { return !*entry.live; });
  // By index, holding the handler: a handler may start or stop listening.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!*entries_[i].live) continue;
    // This copy keeps the function alive while it runs, even if a listen() inside it makes the
    // vector reallocate.
    const auto handler = entries_[i].handler;
    (*handler)(event);
  }
}

}  // namespace wrenmoor::x11
