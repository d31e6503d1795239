/*
 * Runs the capture on a thread of its own, which sleeps in poll until a job, an X event or the
 * mirror's next due time needs it. Other threads reach it by queueing a job or noting a freed
 * slot, and both ring the eventfd. Each turn empties the eventfd, runs jobs, hands events to the
 * mirror, and delivers a frame or a failure. The mirror and connection are touched only on this
 * thread while it runs, so they need no lock.
 */
#include "platform/x11/capture/capture_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/x11/capture/capture_errors.h"

namespace wrenmoor::x11 {
namespace {

TimePoint steadyNow() { return std::chrono::time_point_cast<Seconds>(std::chrono::steady_clock::now()); }

}  // namespace

std::shared_ptr<Wake> Wake::create() {
  // Non-blocking, so that drain() returns at once when nobody has rung.
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "wrenmoor-stage: cannot make the capture thread's wake-up descriptor: %s\n",
                 std::strerror(errno));
    return nullptr;
  }
  return std::shared_ptr<Wake>(new Wake(fd));
}

Wake::~Wake() { close(fd_); }

void Wake::ring() {
  const std::uint64_t one = 1;
  // Fails only when the counter is about to overflow, and then the thread is awake anyway.
  [[maybe_unused]] const auto written = write(fd_, &one, sizeof one);
}

// One read takes the whole count, so many rings cost one wake-up. The read must come before the
// exchange: slotFreed() sets its flag and then rings, so a flag missed here still has its ring to
// come. The other way round, the read could swallow that ring and leave the flag unseen while the
// thread sleeps.
bool Wake::drain() {
  std::uint64_t count = 0;
  [[maybe_unused]] const auto read = ::read(fd_, &count, sizeof count);
  return slotFreed_.exchange(false);
}

std::unique_ptr<CaptureThread> CaptureThread::start(FrameReader reader) {
  auto wake = Wake::create();
  if (!wake) return nullptr;
  std::unique_ptr<CaptureThread> started(new CaptureThread(reader, std::move(wake)));
  try {
    started->thread_ = std::thread([t = started.get()] { t->run(); });
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "wrenmoor-stage: cannot start the capture thread: %s\n", e.what());
    return nullptr;
  }
  // Opened now, so that it overlaps the rest of start-up rather than delaying
  // the first request.
  started->post([t = started.get()] { t->connection(); });
  return started;
}

CaptureThread::~CaptureThread() {
  {
    const std::lock_guard lock(lock_);
    quit_ = true;
  }
  // The loop may be in a poll without a timeout; unless rung, it would never see quit_ and the
  // join would hang.
  wake_->ring();
  thread_.join();
}

void CaptureThread::post(std::function<void()> job) {
  {
    const std::lock_guard lock(lock_);
    jobs_.push_back(std::move(job));
  }
  // Rings only once the job is queued. Rung earlier, the loop could wake, find nothing and sleep
  // again.
  wake_->ring();
}

CaptureConnection* CaptureThread::connection() {
  // Records the attempt, not its success: a failed open is not tried again, and later calls give
  // null.
  if (!opened_) {
    opened_ = true;
    connection_ = CaptureConnection::open();
  }
  return connection_.get();
}

std::optional<std::int64_t> CaptureThread::startMirror(std::uint64_t id, const MirrorSettings& settings,
                                                       StreamOutput& output, StreamDelegate& delegate) {
  if (connection() == nullptr) return CAPTURE_UNSUPPORTED;
  if (connection_->broken()) return CAPTURE_CONNECTION_LOST;
  if (mirror_) return CAPTURE_BUSY;
  std::int64_t error = 0;
  // Held weakly, so a callback that outlasts the last owner of the Wake does nothing.
  std::weak_ptr<Wake> wake = wake_;
  mirror_ = Mirror::start(
      connection_, settings, reader_,
      [wake] {
        if (const auto alive = wake.lock()) alive->slotFreed();
      },
      error);
  if (!mirror_) return error;
  mirrorId_ = id;
  // Kept as plain pointers, so both objects must outlive the mirror.
  output_ = &output;
  delegate_ = &delegate;
  return std::nullopt;
}

void CaptureThread::stopMirror(std::uint64_t id) {
  // A late stop for an earlier stream does not match and leaves the current mirror running.
  if (!mirrorOf(id)) return;
  mirror_.reset();
  output_ = nullptr;
  delegate_ = nullptr;
}

void CaptureThread::failMirror(std::int64_t code) {
  // Read first, since stopMirror clears it. The mirror is gone before the notice, so a start made
  // from didStop is not refused as busy.
  StreamDelegate* delegate = delegate_;
  stopMirror(mirrorId_);
  if (delegate != nullptr) delegate->didStop({code});
}

void CaptureThread::run() {
  for (;;) {
    // Emptied before the jobs are taken: a job posted after this rings again,
    // so the wait below cannot sleep through it.
    const bool slotFreed = wake_->drain();
    if (!runJobs()) return;
    if (slotFreed && mirror_) mirror_->slotReleased();
    readEvents(false);
    serveMirror();
    // Waiting for a reply reads events into xcb's queue without leaving the
    // socket readable: those are handled before the thread sleeps.
    if (readEvents(true)) continue;
    // Requests may still sit in xcb's buffer; unsent, the events they should bring would never
    // wake the poll.
    if (connection_ && !connection_->broken()) xcb_flush(connection_->get());

    // poll skips a negative descriptor, so without a working connection only the eventfd and the
    // timeout end the wait.
    pollfd fds[2] = {{wake_->fd(), POLLIN, 0}, {-1, POLLIN, 0}};
    if (connection_ && !connection_->broken()) fds[1].fd = xcb_get_file_descriptor(connection_->get());
    if (poll(fds, 2, waitMilliseconds()) < 0 && errno != EINTR) {
      std::fprintf(stderr, "wrenmoor-stage: the capture thread cannot wait: %s\n", std::strerror(errno));
      return;
    }
  }
}

bool CaptureThread::runJobs() {
  std::deque<std::function<void()>> jobs;
  {
    const std::lock_guard lock(lock_);
    if (quit_) return false;
    jobs.swap(jobs_);
  }
  // Run without the lock, so a job may itself call post(); what it adds waits for the next turn.
  for (auto& job : jobs) job();
  return true;
}

bool CaptureThread::readEvents(bool queuedOnly) {
  if (!connection_ || connection_->broken()) return false;
  bool any = false;
  xcb_connection_t* c = connection_->get();
  while (const ReplyPtr<xcb_generic_event_t> event{queuedOnly ? xcb_poll_for_queued_event(c) : xcb_poll_for_event(c)}) {
    any = true;
    // Errors of requests about windows that went away meanwhile are expected:
    // the structure notice that follows has the windows read again.
    if (event->response_type == 0) continue;
    // With no mirror, events are still read and dropped, so they do not pile up.
    if (mirror_) mirror_->handle(*event);
  }
  return any;
}

void CaptureThread::serveMirror() {
  if (!mirror_) return;
  if (connection_->broken()) {
    std::fprintf(stderr, "wrenmoor-stage: the capture connection to the X server broke\n");
    failMirror(CAPTURE_CONNECTION_LOST);
    return;
  }
  // Delivered before the failure is checked, so a frame made this turn precedes the stop notice.
  if (SurfaceRef frame = mirror_->compose(steadyNow()))
    output_->didOutput({Sample::Type::Screen, true, 0, std::move(frame), mirror_->excludedFound()});
  if (const auto failure = mirror_->failure()) failMirror(*failure);
}

int CaptureThread::waitMilliseconds() const {
  if (!mirror_) return -1;
  const auto due = mirror_->due();
  if (!due) return -1;
  // Rounded up: 0.4 ms becomes 1. Rounded down it would be 0, and the loop would spin until the
  // due time.
  const double ms = std::ceil((*due - steadyNow()).count() * 1000);
  if (ms <= 0) return 0;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace wrenmoor::x11
