#pragma once

#include <algorithm>
#include <chrono>

namespace wrenmoor::e2e {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// How long a test waits for something the program should do at once. Generous:
// sanitizer builds on two busy cores start slowly, and a wait ends as soon as
// its event comes.
inline constexpr std::chrono::seconds DEFAULT_WAIT{10};

// The moment `timeout` from now.
inline Deadline within(Clock::duration timeout) { return Clock::now() + timeout; }

// Milliseconds left until `deadline` as poll(2) takes them: rounded up, 0 once passed.
inline int pollTimeout(Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
}

}  // namespace wrenmoor::e2e
