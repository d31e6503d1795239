#pragma once

#include <sys/types.h>

#include <optional>
#include <set>
#include <vector>

#include "platform/process.h"
#include "platform/sim/sim_queue.h"

namespace wrenmoor {

// The process as a test scripts it. Exits are recorded and stop the queue, so
// that nothing runs after them, as nothing would in a real process. Main thread.
class SimProcess final : public Process {
 public:
  // Starts as pid 4242 with parent 4000; both can be signalled.
  explicit SimProcess(SimQueue& queue);

  // Records `status` when it is the first exit, else as a later call, and stops the queue.
  void exit(int status) override;
  pid_t pid() const override;
  pid_t parentPid() const override;
  bool isAlive(pid_t pid) const override;
  // Asks on the queue's main thread, in virtual time.
  void exitWhen(Seconds interval, int status, std::function<bool()> ended) override;

  // The status of the first exit, when one happened.
  std::optional<int> exitStatus() const;
  // The clock's time at the first exit.
  std::optional<TimePoint> exitTime() const;
  // The statuses of exit calls after the first, in order: a real process would
  // never have made them.
  const std::vector<int>& laterExits() const;

  // Each also makes the new process one that can be signalled.
  void setPid(pid_t pid);
  void setParentPid(pid_t pid);
  // Whether isAlive(pid) answers true from now on.
  void setSignalable(pid_t pid, bool signalable);

 private:
  SimQueue& queue_;
  pid_t pid_ = 4242;
  pid_t parentPid_ = 4000;
  std::set<pid_t> signalable_{4242, 4000};
  std::optional<int> exitStatus_;
  std::optional<TimePoint> exitTime_;
  std::vector<int> laterExits_;
};

}  // namespace wrenmoor
