/*
 * Answers process queries from values a test sets; an exit only records itself and stops the
 * queue, which also runs the exit watch as a repeating task.
 */
#include "platform/sim/sim_process.h"

namespace wrenmoor {

SimProcess::SimProcess(SimQueue& queue) : queue_(queue) {}

void SimProcess::exit(int status) {
  // Only the first exit sets the status and time: exit(0) then exit(3) leaves exitStatus_ at 0 and
  // laterExits_ holding 3.
  if (exitStatus_) {
    laterExits_.push_back(status);
  } else {
    exitStatus_ = status;
    exitTime_ = queue_.now();
  }
  queue_.stop();
}

pid_t SimProcess::pid() const { return pid_; }

pid_t SimProcess::parentPid() const { return parentPid_; }

bool SimProcess::isAlive(pid_t pid) const { return signalable_.contains(pid); }

void SimProcess::exitWhen(Seconds interval, int status, std::function<bool()> ended) {
  // The watch lasts for the whole process, so its handle is not kept.
  queue_.repeat(interval, interval, [this, status, ended = std::move(ended)] {
    if (ended()) exit(status);
  });
}

std::optional<int> SimProcess::exitStatus() const { return exitStatus_; }

std::optional<TimePoint> SimProcess::exitTime() const { return exitTime_; }

const std::vector<int>& SimProcess::laterExits() const { return laterExits_; }

void SimProcess::setPid(pid_t pid) {
  pid_ = pid;
  // The former pid stays in the set, so isAlive still answers true for it until setSignalable
  // removes it.
  signalable_.insert(pid);
}

void SimProcess::setParentPid(pid_t pid) {
  parentPid_ = pid;
  signalable_.insert(pid);
}

void SimProcess::setSignalable(pid_t pid, bool signalable) {
  if (signalable)
    signalable_.insert(pid);
  else
    signalable_.erase(pid);
}

}  // namespace wrenmoor
