#pragma once

#include <thread>

#include "base/task_queue.h"

#if defined(WRENMOOR_THREAD_CHECKS)
#include <cstdio>
#include <cstdlib>
#include <source_location>
#endif

namespace wrenmoor {

// Main-thread state touched from another thread is a data race that shows up, if
// ever, far from its cause. Debug and sanitizer builds (WRENMOOR_THREAD_CHECKS)
// stop at the first such call, naming the function; other builds check nothing.
#if defined(WRENMOOR_THREAD_CHECKS)

[[noreturn]] inline void offThread(const char* thread, const std::source_location& where) {
  std::fprintf(stderr, "wrenmoor-stage: %s called off %s (%s:%u)\n", where.function_name(), thread, where.file_name(),
               static_cast<unsigned>(where.line()));
  std::abort();
}

// Aborts unless called on the thread that serves `queue`.
inline void assertMainThread(const TaskQueue& queue, std::source_location where = std::source_location::current()) {
  if (!queue.onQueueThread()) offThread("the main thread", where);
}

// Aborts unless called on the thread that serves `queue`, the thread that owns
// the X connection.
inline void assertDisplayThread(const TaskQueue& queue, std::source_location where = std::source_location::current()) {
  if (!queue.onQueueThread()) offThread("the display thread", where);
}

// Aborts unless called on `owner`, for state tied to a thread without a queue at hand.
inline void assertOnThread(std::thread::id owner, std::source_location where = std::source_location::current()) {
  if (std::this_thread::get_id() != owner) offThread("its owning thread", where);
}

#else

inline void assertMainThread(const TaskQueue&) {}
inline void assertDisplayThread(const TaskQueue&) {}
inline void assertOnThread(std::thread::id) {}

#endif

}  // namespace wrenmoor
