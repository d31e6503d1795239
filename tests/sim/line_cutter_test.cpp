#include "host/line_cutter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/stdin_reader.h"

namespace wrenmoor {
namespace {

constexpr std::size_t CAP = LineCutter::LINE_CAP;

struct CutCase {
  const char* name;
  std::vector<std::string> reads;
  std::vector<std::string> lines;
};

TEST(LineCutter, CutsReadsIntoLines) {
  const std::string atCap(CAP, 'x');
  const std::string overCap(CAP + 1, 'x');
  const CutCase cases[] = {
      {"one line, one read", {"{\"t\":\"leave\"}\n"}, {"{\"t\":\"leave\"}"}},
      {"one line over several reads", {"{\"t\":", "\"lea", "ve\"}", "\n"}, {"{\"t\":\"leave\"}"}},
      {"several lines in one read, in order", {"a\nbb\nccc\n"}, {"a", "bb", "ccc"}},
      {"lines straddling reads", {"a\nb", "b\ncc", "c\n"}, {"a", "bb", "ccc"}},
      {"CR before LF stays", {"a\r\n", "b\r", "\n"}, {"a\r", "b\r"}},
      {"empty lines are lines", {"\n\n"}, {"", ""}},
      {"unfinished line is held back", {"a\nb"}, {"a"}},
      {"exactly the cap is kept", {atCap, "\n"}, {atCap}},
      {"the cap reached over several reads is kept", {std::string(CAP - 1, 'x'), "x", "\n"}, {atCap}},
      {"one byte over the cap is dropped; the rest is a line of its own", {overCap, "tail\n"}, {"tail"}},
      {"over the cap by a later read", {atCap, "y", "z\n"}, {"z"}},
      {"the cap counts only what follows the last LF", {"a\n" + overCap, "\n"}, {"a", ""}},
      {"a whole line longer than the cap is handed over", {overCap + "\n"}, {overCap}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    LineCutter cutter([&](std::string_view line) { lines.emplace_back(line); });
    for (const auto& read : c.reads) cutter.append(read);
    ASSERT_EQ(lines.size(), c.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i] == c.lines[i]) << "line " << i;
  }
}

// The reading thread feeding the cutter, on a real pipe. Tasks posted to the
// queue run only when the test says so, as on a busy main thread.
class FakeQueue : public TaskQueue {
 public:
  void post(std::function<void()> task) override {
    {
      std::lock_guard guard(lock_);
      tasks_.push_back(std::move(task));
    }
    changed_.notify_all();
  }
  Cancellable postAfter(Seconds, std::function<void()>) override { return {}; }
  Cancellable repeat(Seconds, Seconds, std::function<void()>) override { return {}; }
  Cancellable watchReadable(int, std::function<void()>) override { return {}; }
  TimePoint now() const override { return {}; }
  bool onQueueThread() const override { return true; }

  // Waits for a task without running it; false when none comes within a
  // generous deadline.
  bool waitForTask() {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return !tasks_.empty(); });
  }

  // Runs the oldest task; fails when none comes within a generous deadline.
  bool runNext() {
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, std::chrono::seconds(10), [&] { return !tasks_.empty(); })) return false;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    guard.unlock();
    task();
    return true;
  }

 private:
  // Protects `tasks_`.
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
};

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    closeWriteEnd();
    ::close(fds[0]);
  }
  void write(std::string_view bytes) { ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void closeWriteEnd() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

TEST(StdinReader, HandsLinesOverInOrderAndTheEndOfInputLast) {
  Pipe input;
  FakeQueue queue;
  int ends = 0;
  std::vector<std::string> lines;
  LineCutter cutter([&](std::string_view line) { lines.emplace_back(line); });
  auto reader = StdinReader::start(
      input.fds[0], queue, [&](std::string_view bytes) { cutter.append(bytes); }, [&] { ++ends; });
  ASSERT_TRUE(reader);

  input.write("{\"t\":\"po");
  ASSERT_TRUE(queue.runNext());
  EXPECT_TRUE(lines.empty());
  input.write("inter\"}\n{\"t\":\"leave\"}\n{\"t\":");
  ASSERT_TRUE(queue.runNext());
  EXPECT_EQ(lines, (std::vector<std::string>{"{\"t\":\"pointer\"}", "{\"t\":\"leave\"}"}));

  // The end of input is handed over once, on the main thread, after the lines
  // written before it; the unfinished line is never handled.
  input.write("\"shot\"}\n{\"t\":");
  input.closeWriteEnd();
  ASSERT_TRUE(queue.runNext());
  EXPECT_EQ(ends, 0);
  ASSERT_TRUE(queue.runNext());
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(lines.size(), 3u);
}

// The hand-over between the reading thread and the main thread, many times
// over: a parent writing far more than one chunk while the main thread takes
// the chunks as they come.
TEST(StdinReader, ManyChunksArriveWholeAndInOrder) {
  Pipe input;
  FakeQueue queue;
  int ends = 0;
  std::string sent;
  for (int i = 0; sent.size() < 8 * StdinReader::CHUNK_SIZE; ++i)
    sent += "{\"t\":\"pointer\",\"n\":" + std::to_string(i) + "}\n";
  std::string received;
  auto reader = StdinReader::start(
      input.fds[0], queue, [&](std::string_view bytes) { received += bytes; }, [&] { ++ends; });
  ASSERT_TRUE(reader);

  std::thread parent([&] {
    input.write(sent);
    input.closeWriteEnd();
  });
  while (ends == 0 && queue.runNext()) {
  }
  parent.join();
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes";
}

// The reader stopped while its chunk waits in the main queue: the thread is not
// left waiting for the hand-over, and the chunk is dropped when its task runs.
TEST(StdinReader, StoppingWithAChunkNotYetTakenDropsIt) {
  Pipe input;
  FakeQueue queue;
  int ends = 0;
  std::string received;
  auto reader = StdinReader::start(
      input.fds[0], queue, [&](std::string_view bytes) { received += bytes; }, [&] { ++ends; });
  ASSERT_TRUE(reader);
  input.write("{\"t\":\"leave\"}\n");
  ASSERT_TRUE(queue.waitForTask());
  reader.reset();
  ASSERT_TRUE(queue.runNext());
  EXPECT_EQ(received, "");
  EXPECT_EQ(ends, 0);
}

TEST(StdinReader, StoppingWhileWaitingForInputNeitherHangsNorEnds) {
  Pipe input;
  FakeQueue queue;
  int ends = 0;
  auto reader = StdinReader::start(
      input.fds[0], queue, [](std::string_view) {}, [&] { ++ends; });
  ASSERT_TRUE(reader);
  reader.reset();
  EXPECT_EQ(ends, 0);
}

}  // namespace
}  // namespace wrenmoor
