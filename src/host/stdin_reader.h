#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "base/task_queue.h"

namespace wrenmoor {

// Reads the parent's commands off a file descriptor on a thread of its own and
// hands the bytes to the main thread; it never touches stage state.
//
// Memory is bounded by a handshake: after posting a chunk the reader waits until
// the main thread has taken it before reading again, so at most one chunk waits
// in the main queue and one more is being worked on, however fast the parent
// writes and however busy the main thread is. The parent is held back by the
// pipe meanwhile.
class StdinReader {
 public:
  static constexpr std::size_t CHUNK_SIZE = 65536;

  // Main thread. Starts reading `fd`: every chunk read goes to `onChunk` on the
  // main thread, in the order read. At end of input, or on a read error,
  // `onEnd` runs once on the main thread, right after the chunks read before.
  // Nothing, after a line on stderr, when the thread cannot be started.
  static std::unique_ptr<StdinReader> start(int fd, TaskQueue& queue, std::function<void(std::string_view)> onChunk,
                                            std::function<void()> onEnd);

  // Main thread. Stops the reading thread and waits for it; chunks not yet taken
  // are dropped and `onEnd` does not run.
  ~StdinReader();

  StdinReader(const StdinReader&) = delete;
  StdinReader& operator=(const StdinReader&) = delete;

 private:
  struct Shared;
  StdinReader(std::shared_ptr<Shared> shared, std::thread thread);
  // Reading thread. Runs until end of input, a read error or a stop.
  static void readLoop(const std::shared_ptr<Shared>& shared, int fd, TaskQueue& queue);
  static void handOverEnd(const std::shared_ptr<Shared>& shared, TaskQueue& queue, int readError);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace wrenmoor
