/*
 * Runs an event loop on a thread of its own, from its first job to the join.
 */
#include "platform/posix/loop_thread.h"

#include <system_error>

#include "base/diagnostics.h"

namespace wrenmoor {

bool LoopThread::start(const std::string& name, std::function<void()> first) {
  loop_->post(std::move(first));
  try {
    thread_ = std::thread([loop = loop_.get()] { loop->run(); });
  } catch (const std::system_error& e) {
    diagnose("cannot start the " + name + " thread: " + e.what());
    return false;
  }
  return true;
}

void LoopThread::stop() {
  loop_->stop();
  // Not joinable when start() failed or an earlier stop() joined it.
  if (thread_.joinable()) thread_.join();
}

}  // namespace wrenmoor
