#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/x11/display/display.h"
#include "platform/x11/panel/restack_plan.h"

namespace wrenmoor::x11 {

// One look at the children of the root stacked above the panel, read without
// waiting for the server: for each its state and, for a mapped one, what tells
// its level and its client (see levelOf and clientOf). Requests go out a batch
// a level at a time, and each answer is read as it comes on a later turn of the
// display thread's loop. Display thread only.
class StackSurvey {
 public:
  struct Result {
    Redirection redirection = Redirection::None;
    std::vector<SurveyedWindow> above;  // bottom to top; empty when the panel is no child of the root
  };
  // Gets the answer once every request was answered; nothing when the
  // connection broke meanwhile (the event pump reports that).
  using Done = std::function<void(std::optional<Result>)>;

  // Starts a look above `panel`. Dropping the survey drops the answers still
  // to come, and `done` is never called then. The display outlives it.
  static std::shared_ptr<StackSurvey> start(Display& display, xcb_window_t panel, Done done);
  StackSurvey(const StackSurvey&) = delete;
  StackSurvey& operator=(const StackSurvey&) = delete;

  // The number of the request for the root's children: an event that came
  // after it may tell of a change the answer does not show.
  std::uint32_t sequence() const { return sequence_; }

 private:
  struct Search;
  StackSurvey(Display& display, xcb_window_t panel, Done done)
      : display_(display), panel_(panel), done_(std::move(done)) {}
  void ask();
  void treeRead(const xcb_query_tree_reply_t& tree);
  void attributesRead(std::size_t index, const xcb_get_window_attributes_reply_t* attributes);
  // Asks for the client window below `index`'s window, or in it.
  void searchClient(std::size_t index);
  void searchLevel(const std::shared_ptr<Search>& search);
  void childrenRead(const std::shared_ptr<Search>& search);
  // One answer fewer to wait for; `done` once none is left.
  void answered();
  void broke();

  Display& display_;
  const xcb_window_t panel_;
  Done done_;
  std::weak_ptr<StackSurvey> self_;
  std::uint32_t sequence_ = 0;
  Result result_;
  std::size_t unanswered_ = 0;
  bool broken_ = false;
};

}  // namespace wrenmoor::x11
