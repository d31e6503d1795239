#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/capture_service.h"
#include "platform/x11/capture/capture_connection.h"
#include "platform/x11/capture/frame_pool.h"
#include "platform/x11/capture/mirror.h"

namespace wrenmoor::x11 {

// Wakes the capture thread from any thread: an eventfd, with a note that a
// frame's slot came free. Shared with the frames, which may outlive the thread.
class Wake {
 public:
  static std::shared_ptr<Wake> create();
  ~Wake();
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;
  // Any thread.
  void ring();
  // Any thread (the thread that drops a frame's last reference).
  void slotFreed() {
    slotFreed_ = true;
    ring();
  }
  // Capture thread. Empties the counter; true when a slot came free since.
  bool drain();
  int fd() const { return fd_; }

 private:
  explicit Wake(int fd) : fd_(fd) {}
  int fd_;
  std::atomic<bool> slotFreed_{false};
};

// The capture thread: its own X connection (opened at its first job) and a
// loop that serves posted jobs, the connection's events and the mirror of the
// one running stream, until it is stopped. Delivers frames to the stream's
// output and stop notices to its delegate on this thread.
class CaptureThread {
 public:
  // Main thread. Starts the thread. `reader` reads frames back on the main
  // connection. Gives nothing when no thread or wake-up descriptor can be made.
  static std::unique_ptr<CaptureThread> start(FrameReader reader);
  // Main thread. Stops the loop and joins it; what was posted and not run is dropped.
  ~CaptureThread();
  CaptureThread(const CaptureThread&) = delete;
  CaptureThread& operator=(const CaptureThread&) = delete;

  // Any thread. Runs `job` on the capture thread, in the order posted.
  void post(std::function<void()> job);

  // Capture thread. The connection, opened at the first call; null when there is
  // no server or it lacks what capture needs.
  CaptureConnection* connection();
  // Capture thread. Runs a new mirror for stream `id`, which then owns the
  // capture until `stopMirror` or an error. Gives nothing when it started, else
  // the error code.
  std::optional<std::int64_t> startMirror(std::uint64_t id, const MirrorSettings& settings, StreamOutput& output,
                                          StreamDelegate& delegate);
  // Capture thread. The mirror of stream `id`, or null when another runs or none.
  Mirror* mirrorOf(std::uint64_t id) { return mirror_ && mirrorId_ == id ? mirror_.get() : nullptr; }
  // Capture thread. The running mirror, whichever stream's; null when none runs.
  Mirror* runningMirror() { return mirror_.get(); }
  // Capture thread. Ends stream `id`'s mirror, if it runs, without a notice.
  void stopMirror(std::uint64_t id);

 private:
  CaptureThread(FrameReader reader, std::shared_ptr<Wake> wake) : reader_(reader), wake_(std::move(wake)) {}
  void run();
  bool runJobs();
  bool readEvents(bool queuedOnly);
  void serveMirror();
  void failMirror(std::int64_t code);
  int waitMilliseconds() const;

  const FrameReader reader_;
  std::shared_ptr<Wake> wake_;
  std::thread thread_;
  // Protects jobs_ and quit_, which the main thread (and completions) add to.
  std::mutex lock_;
  std::deque<std::function<void()>> jobs_;
  bool quit_ = false;

  // Capture thread only.
  std::shared_ptr<CaptureConnection> connection_;
  bool opened_ = false;
  std::unique_ptr<Mirror> mirror_;
  std::uint64_t mirrorId_ = 0;
  StreamOutput* output_ = nullptr;
  StreamDelegate* delegate_ = nullptr;
};

}  // namespace wrenmoor::x11
