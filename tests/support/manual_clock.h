#pragma once

#include "base/task_queue.h"

namespace wrenmoor {

// A clock that moves only when told, for layer trees drawn without a queue.
class ManualClock final : public Clock {
 public:
  TimePoint now() const override { return now_; }
  void advance(Seconds by) { now_ += by; }

 private:
  TimePoint now_{Seconds{1000}};
};

}  // namespace wrenmoor
