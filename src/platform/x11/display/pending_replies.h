#pragma once

#include <xcb/xcb.h>

#include <deque>
#include <functional>
#include <optional>
#include <utility>

#include "platform/x11/display/connection.h"

namespace wrenmoor::x11 {

// Answers the display thread does not wait for: each is handed to its callback
// on a later turn of its loop, once the server has answered (or the connection
// broke: then with neither reply nor error). Display thread only.
class PendingReplies {
 public:
  explicit PendingReplies(xcb_connection_t* c) : c_(c) {}

  // `answered` gets the reply to `cookie`, from a request sent on this connection.
  template <typename Reply, typename Cookie>
  void when(Cookie cookie, std::function<void(Answer<Reply>)> answered) {
    pending_.push_back({cookie.sequence, [answered = std::move(answered)](void* reply, xcb_generic_error_t* error) {
                          answered(Answer<Reply>{ReplyPtr<Reply>(static_cast<Reply*>(reply)), takeError(error)});
                        }});
  }
  // `done` gets the error of a checked request without a reply, or nothing. It
  // is known only once a later request was answered: send one after it.
  void whenChecked(xcb_void_cookie_t cookie, std::function<void(std::optional<XError>)> done) {
    pending_.push_back({cookie.sequence, [done = std::move(done)](void* reply, xcb_generic_error_t* error) {
                          std::free(reply);
                          done(takeError(error));
                        }});
  }

  // Hands over the answers that came, in the order the requests went; reads
  // what the connection holds without waiting. True when any was handed over.
  bool deliver();
  // Waits until every answer asked for was handed over: for start-up, before
  // the main loop runs.
  void settle();
  // Drops the callbacks still waiting, for when those who asked are gone; the
  // answers are still taken off the connection as they come, and freed.
  void forget();

 private:
  struct Pending {
    unsigned int sequence;
    std::function<void(void*, xcb_generic_error_t*)> take;
  };
  xcb_connection_t* c_;
  std::deque<Pending> pending_;
};

}  // namespace wrenmoor::x11
