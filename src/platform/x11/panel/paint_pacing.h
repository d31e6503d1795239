#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace wrenmoor::x11 {

// How far the panel's paints may run ahead of the server. Each paint ends
// with a request whose number marks it, and the server has taken a paint once
// anything it sends carries that number or a later one: every event names the
// last request the server had read from this client. While events come, as
// they do while the mirror plays, nothing needs asking; otherwise a question
// follows every few paints, and paints stop while too many are untaken, so a
// stopped server gets a bounded number of them. Sequence numbers are xcb's
// 32 bits and may wrap. Pure.
class PaintPacing {
 public:
  static constexpr std::size_t PAINTS_PER_QUESTION = 4;
  static constexpr std::size_t MOST_UNTAKEN = 8;

  // A paint went out, its last request numbered `sequence`: true when a
  // question should follow it.
  bool painted(std::uint32_t sequence);
  // The server has read every request up to `sequence`: true when paints
  // were held back and no longer are.
  bool taken(std::uint32_t sequence);
  bool heldBack() const { return untaken_.size() >= MOST_UNTAKEN; }

 private:
  std::deque<std::uint32_t> untaken_;  // the paints' marks, oldest first
};

}  // namespace wrenmoor::x11
