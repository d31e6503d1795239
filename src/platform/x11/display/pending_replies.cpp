#include "platform/x11/display/pending_replies.h"

// xcb_poll_for_reply: a reply to any request, by its sequence number.
#include <poll.h>
#include <xcb/xcbext.h>

#include <cstdlib>

namespace wrenmoor::x11 {

bool PendingReplies::deliver() {
  bool any = false;
  // The server answers in order: the first request still open holds back the rest.
  while (!pending_.empty()) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(c_, pending_.front().sequence, &reply, &error) == 0) break;
    // Taken out first: the callback may ask again.
    Pending answered = std::move(pending_.front());
    pending_.pop_front();
    answered.take(reply, error);
    any = true;
  }
  return any;
}

void PendingReplies::forget() {
  for (Pending& p : pending_) {
    p.take = [](void* reply, xcb_generic_error_t* error) {
      std::free(reply);
      std::free(error);
    };
  }
}

void PendingReplies::settle() {
  while (!pending_.empty()) {
    if (deliver()) continue;
    xcb_flush(c_);
    // A broken connection answers every request at once, with nothing.
    if (xcb_connection_has_error(c_) != 0) continue;
    pollfd readable{xcb_get_file_descriptor(c_), POLLIN, 0};
    poll(&readable, 1, -1);
  }
}

}  // namespace wrenmoor::x11
