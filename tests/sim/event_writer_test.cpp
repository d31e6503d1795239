#include "host/event_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "stage_harness.h"

namespace wrenmoor {
namespace {

using nlohmann::json;

// Reads one end of a pipe to its end on a thread of its own, so writers never
// wait for room for long.
class PipeDrain {
 public:
  PipeDrain() {
    if (::pipe(fds_) != 0) throw std::runtime_error("pipe failed");
    reader_ = std::thread([this] {
      char buffer[4096];
      for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;) text_.append(buffer, static_cast<size_t>(n));
    });
  }
  ~PipeDrain() {
    closeWriteEnd();
    if (reader_.joinable()) reader_.join();
    ::close(fds_[0]);
  }
  int writeEnd() const { return fds_[1]; }
  // Ends the writing and gives everything that came through.
  std::string finish() {
    closeWriteEnd();
    reader_.join();
    return text_;
  }

 private:
  void closeWriteEnd() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }
  int fds_[2]{-1, -1};
  std::string text_;  // the reader thread's until it is joined
  std::thread reader_;
};

// SIGPIPE ignored for the scope, as the program sets it.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous_);
  }
  ~IgnoreSigpipe() { ::sigaction(SIGPIPE, &previous_, nullptr); }
  IgnoreSigpipe(const IgnoreSigpipe&) = delete;
  IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;

 private:
  struct sigaction previous_ {};
};

TEST(EventWriter, EachEventIsOneCompactLine) {
  EventLog log;
  EventWriter out(log.fd());
  out.say(Event("ready").with("wid", std::int64_t{4194305}));
  out.say(Event("shot")
              .with("path", "/tmp/a b\n\"c\"\\d")
              .with("ok", true)
              .with("picture", std::vector<double>{10, 1010.5, 100, 50})
              .with("night", 0.996)
              .with("excluded", std::vector<std::int64_t>{4194305, 2}));
  out.say(Event("gone"));

  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3U);
  const std::vector<json> expected = {
      {{"e", "ready"}, {"wid", 4194305}},
      {{"e", "shot"},
       {"path", "/tmp/a b\n\"c\"\\d"},
       {"ok", true},
       {"picture", {10, 1010.5, 100, 50}},
       {"night", 0.996},
       {"excluded", {4194305, 2}}},
      {{"e", "gone"}},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const auto parsed = nlohmann::ordered_json::parse(lines[i], nullptr, false);
    ASSERT_TRUE(parsed.is_object());
    EXPECT_EQ(json(parsed), expected[i]);
    // Compact: the line is exactly what a compact writer makes of its own value.
    EXPECT_EQ(lines[i], parsed.dump());
  }
  // Integers stay integers.
  EXPECT_EQ(lines[0], R"({"e":"ready","wid":4194305})");
  EXPECT_TRUE(json::parse(lines[1])["excluded"][0].is_number_integer());
}

TEST(EventWriter, ANumberThatIsNotFiniteIsWrittenAsNullAndTheEventStillGoes) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::pair<Event, const char*> cases[] = {
      {Event("shot").with("night", nan).with("ok", true), R"({"e":"shot","night":null,"ok":true})"},
      {Event("shot").with("night", inf), R"({"e":"shot","night":null})"},
      {Event("shot").with("night", -inf), R"({"e":"shot","night":null})"},
      {Event("shot").with("picture", std::vector<double>{0, 1.5, inf, 10}),
       R"({"e":"shot","picture":[0,1.5,null,10]})"},
      {Event("shot").with("picture", std::vector<double>{nan}), R"({"e":"shot","picture":[null]})"},
  };
  EventLog log;
  EventWriter out(log.fd());
  for (const auto& [event, line] : cases) out.say(event);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(json::parse(lines[i]), json::parse(cases[i].second));
}

TEST(EventWriter, TextThatIsNotUtf8StillMakesAValidLine) {
  EventLog log;
  EventWriter out(log.fd());
  out.say(Event("shot").with("path", "/tmp/caf\xc3 \xff\xfe.png").with("ok", false));

  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1U);
  // The reader's parser rejects invalid UTF-8, so parsing at all shows the line is valid.
  const auto event = json::parse(lines[0], nullptr, false);
  ASSERT_TRUE(event.is_object()) << lines[0];
  const std::string path = event["path"];
  EXPECT_TRUE(path.starts_with("/tmp/caf")) << path;
  EXPECT_TRUE(path.ends_with(".png")) << path;
  EXPECT_NE(path.find("\xef\xbf\xbd"), std::string::npos) << "no replacement character in " << path;
  EXPECT_EQ(event["ok"], false);
}

TEST(EventWriter, TwoThreadsWritingAtOnceGiveOnlyWholeLines) {
  // Lines far longer than a pipe writes atomically, so a line can only stay
  // whole if nothing else is written while it goes out.
  constexpr int PER_THREAD = 50;
  constexpr std::size_t PAYLOAD = 100000;
  PipeDrain pipe;
  EventWriter out(pipe.writeEnd());
  const auto writer = [&out](char letter) {
    const std::string payload(PAYLOAD, letter);
    for (int i = 0; i < PER_THREAD; ++i) out.say(Event("shot").with("path", payload).with("n", std::int64_t{i}));
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  const std::string text = pipe.finish();

  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::map<char, std::int64_t> next{{'a', 0}, {'b', 0}};
  std::size_t lines = 0;
  std::size_t begin = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', begin)) {
    ++lines;
    const auto event = json::parse(text.substr(begin, end - begin), nullptr, false);
    begin = end + 1;
    ASSERT_TRUE(event.is_object()) << "line " << lines << " is broken";
    const std::string path = event["path"];
    ASSERT_EQ(path.size(), PAYLOAD);
    ASSERT_EQ(path.find_first_not_of(path[0]), std::string::npos) << "line " << lines << " mixes two events";
    // Each thread's own events keep their order.
    EXPECT_EQ(event["n"], next.at(path[0])++);
  }
  EXPECT_EQ(lines, 2U * PER_THREAD);
  EXPECT_EQ(next['a'], PER_THREAD);
  EXPECT_EQ(next['b'], PER_THREAD);
}

TEST(EventWriter, ANonBlockingPipeThatFillsUpStillGetsWholeLines) {
  // A parent may hand over an output whose file is non-blocking; a full pipe
  // then refuses part of a long line, and the rest must still follow it.
  constexpr int EVENTS = 50;
  constexpr std::size_t PAYLOAD = 200000;
  PipeDrain pipe;
  ASSERT_EQ(::fcntl(pipe.writeEnd(), F_SETFL, ::fcntl(pipe.writeEnd(), F_GETFL) | O_NONBLOCK), 0);
  EventWriter out(pipe.writeEnd());
  for (int i = 0; i < EVENTS; ++i)
    out.say(Event("shot").with("path", std::string(PAYLOAD, 'p')).with("n", std::int64_t{i}));
  const std::string text = pipe.finish();

  std::size_t lines = 0;
  std::size_t begin = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', begin)) {
    const auto event = json::parse(text.substr(begin, end - begin), nullptr, false);
    begin = end + 1;
    ASSERT_TRUE(event.is_object()) << "line " << lines << " is broken";
    EXPECT_EQ(event["n"], lines);
    ++lines;
  }
  EXPECT_EQ(begin, text.size()) << "an unfinished line at the end";
  EXPECT_EQ(lines, std::size_t{EVENTS});
}

TEST(EventWriter, AClosedPipeLosesTheEventWithoutHarm) {
  const IgnoreSigpipe ignore;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  EventWriter out(fds[1]);
  EXPECT_NO_THROW(out.say(Event("ready").with("wid", std::int64_t{1})));
  EXPECT_NO_THROW(out.say(Event("shot").with("path", std::string(100000, 'x'))));
  ::close(fds[1]);
}

}  // namespace
}  // namespace wrenmoor
