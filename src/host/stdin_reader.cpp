#include "host/stdin_reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "base/diagnostics.h"

namespace wrenmoor {

struct StdinReader::Shared {
  Shared(std::function<void(std::string_view)> handler, std::function<void()> ended, int wakeFd)
      : onChunk(std::move(handler)), onEnd(std::move(ended)), stopFd(wakeFd) {}
  ~Shared() { ::close(stopFd); }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // Main thread only: called from the posted tasks.
  const std::function<void(std::string_view)> onChunk;
  const std::function<void()> onEnd;
  // Readable once the reader is to stop, so that a thread waiting for input wakes.
  const int stopFd;
  // Protects `chunkWaiting` and `stopped`.
  std::mutex lock;
  std::condition_variable taken;
  bool chunkWaiting = false;  // a posted chunk the main thread has not taken yet
  bool stopped = false;
};

namespace {

// Reading thread. Says why reading ended, unless it was the end of input.
void reportReadError(int readError) {
  if (readError == 0) return;
  char text[128];
  diagnose(std::string("reading standard input failed (") + strerror_r(readError, text, sizeof text) + "); ending");
}

}  // namespace

std::unique_ptr<StdinReader> StdinReader::start(int fd, TaskQueue& queue, std::function<void(std::string_view)> onChunk,
                                                std::function<void()> onEnd) {
  const int stopFd = eventfd(0, EFD_CLOEXEC);
  if (stopFd < 0) {
    diagnose(std::string("cannot read standard input: eventfd: ") + std::strerror(errno));
    return nullptr;
  }
  auto shared = std::make_shared<Shared>(std::move(onChunk), std::move(onEnd), stopFd);
  try {
    std::thread thread(readLoop, shared, fd, std::ref(queue));
    return std::unique_ptr<StdinReader>(new StdinReader(std::move(shared), std::move(thread)));
  } catch (const std::system_error& error) {
    diagnose(std::string("cannot read standard input: ") + error.what());
    return nullptr;
  }
}

StdinReader::StdinReader(std::shared_ptr<Shared> shared, std::thread thread)
    : shared_(std::move(shared)), thread_(std::move(thread)) {}

StdinReader::~StdinReader() {
  {
    std::lock_guard guard(shared_->lock);
    shared_->stopped = true;
  }
  shared_->taken.notify_one();
  const std::uint64_t one = 1;
  // An eventfd write of 1 cannot fail short of an overflowing counter.
  [[maybe_unused]] const ssize_t written = ::write(shared_->stopFd, &one, sizeof one);
  thread_.join();
}

// Reading thread. Hands the end to the main thread, right after the chunks read
// before it: the whole lines the parent wrote before closing are handled, an
// unfinished one never is.
void StdinReader::handOverEnd(const std::shared_ptr<Shared>& shared, TaskQueue& queue, int readError) {
  reportReadError(readError);
  queue.post([shared] {
    {
      std::lock_guard guard(shared->lock);
      if (shared->stopped) return;
    }
    shared->onEnd();
  });
}

void StdinReader::readLoop(const std::shared_ptr<Shared>& shared, int fd, TaskQueue& queue) {
  std::vector<char> buffer(CHUNK_SIZE);
  for (;;) {
    pollfd watched[2] = {{fd, POLLIN, 0}, {shared->stopFd, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return handOverEnd(shared, queue, errno);
    }
    if (watched[1].revents != 0) return;
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) return handOverEnd(shared, queue, count < 0 ? errno : 0);

    {
      std::lock_guard guard(shared->lock);
      if (shared->stopped) return;
      shared->chunkWaiting = true;
    }
    queue.post([shared, chunk = std::string(buffer.data(), static_cast<std::size_t>(count))] {
      {
        std::lock_guard guard(shared->lock);
        if (shared->stopped) return;
        shared->chunkWaiting = false;
      }
      shared->taken.notify_one();
      shared->onChunk(chunk);
    });
    std::unique_lock guard(shared->lock);
    shared->taken.wait(guard, [&] { return !shared->chunkWaiting || shared->stopped; });
    if (shared->stopped) return;
  }
}

}  // namespace wrenmoor
