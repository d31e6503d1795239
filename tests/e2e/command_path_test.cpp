// The command path through the built program: bytes on stdin are cut into
// lines, decoded and handled in order, however the parent's writes fall, and
// only well-formed commands are ever answered.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <xcb/randr.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "support/drained.h"
#include "support/outputs.h"
#include "support/png_size.h"
#include "support/scratch_dir.h"
#include "support/stage_process.h"
#include "support/xvfb.h"

namespace wrenmoor::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The line cap of unfinished input.
constexpr std::size_t LINE_CAP = 1048576;

// The XID that names the server's one output as the display to stage.
std::string outputOf(const Xvfb& server) { return std::to_string(activeOutput(server.connect()).output); }

[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// A second, non-blocking writer on the program's stdin pipe, for bytes that
// StageProcess::send would end with an LF.
UniqueFd extraStdinWriter(pid_t program) {
  UniqueFd fd(::open(("/proc/" + std::to_string(program) + "/fd/0").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) throwErrno("opening the program's stdin");
  return fd;
}

// Writes `bytes` whole to the non-blocking pipe `fd`; false when the program
// stops reading or the deadline passes.
bool writeAll(int fd, std::string_view bytes, Deadline deadline) {
  pollfd writable{.fd = fd, .events = POLLOUT, .revents = 0};
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EINTR && errno != EAGAIN) return false;
    if (poll(&writable, 1, pollTimeout(deadline)) == 0) return false;
  }
  return true;
}

std::string frameShot(const std::string& path) { return json{{"t", "shot"}, {"path", path}}.dump(); }

// What a "frame" shot gets while the stage has no captured frame.
json noFrameAnswer(const std::string& path) {
  return {{"e", "shot"}, {"path", path}, {"ok", false}, {"why", "no-frame"}};
}

class CommandPathTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<Xvfb>(); }
  static void TearDownTestSuite() { server_.reset(); }

  static std::unique_ptr<StageProcess> startFake() {
    return std::make_unique<StageProcess>(
        std::vector<std::string>{outputOf(*server_), std::to_string(getpid()), "--fake"}, server_->environment());
  }

 private:
  static std::unique_ptr<Xvfb> server_;
};

std::unique_ptr<Xvfb> CommandPathTest::server_;

TEST_F(CommandPathTest, FakeSessionFromStageToGone) {
  const ScratchDir dir;
  const auto layersShot = [&dir](const std::string& name) {
    return json{{"t", "shot"}, {"what", "layers"}, {"path", (dir / name).string()}}.dump();
  };

  const auto stage = startFake();
  const auto ready = stage->nextEvent();
  ASSERT_TRUE(ready && ready->value("e", "") == "ready") << (ready ? ready->dump() : "no event");

  ASSERT_TRUE(stage->send(R"({"t":"stage","pic":{"x":100,"y":80,"width":400,"height":300}})"));
  const auto playing = stage->nextEvent();
  ASSERT_TRUE(playing.has_value()) << "no answer to \"stage\"";
  // No Xft.dpi on this server: one pixel a point. The panel is the one window left out.
  EXPECT_EQ(*playing, (json{{"e", "playing"}, {"w", 400}, {"h", 300}, {"excluded", 1}}));

  // The placement follows "playing" on a later turn, and a command sent at once
  // may come before it; one sent after this answer cannot.
  ASSERT_TRUE(stage->send(frameShot("frame.png")));
  const auto frame = stage->nextEvent();
  ASSERT_TRUE(frame.has_value()) << "no answer to the \"frame\" shot";
  EXPECT_EQ(*frame, noFrameAnswer("frame.png")) << "the simulated picture is not a captured frame";

  ASSERT_TRUE(stage->send(R"({"t":"pointer","on":true,"x":300,"y":200})"));
  ASSERT_TRUE(stage->send(layersShot("pointer-on.png")));
  const auto withPointer = stage->nextEvent();
  ASSERT_TRUE(withPointer.has_value()) << "no answer to the first \"shot\"";
  EXPECT_EQ(*withPointer, (json{{"e", "shot"},
                                {"path", (dir / "pointer-on.png").string()},
                                {"ok", true},
                                {"picture", {100.0, 80.0, 400.0, 300.0}},
                                {"night", 1.0},
                                {"pointer", true}}));
  const auto size = pngSize(dir / "pointer-on.png");
  ASSERT_TRUE(size.has_value()) << "no PNG written";
  EXPECT_EQ(*size, (std::pair<std::uint32_t, std::uint32_t>{1280, 800})) << "not one pixel a point of the screen";

  ASSERT_TRUE(stage->send(R"({"t":"pointer","on":false})"));
  ASSERT_TRUE(stage->send(layersShot("pointer-off.png")));
  const auto withoutPointer = stage->nextEvent();
  ASSERT_TRUE(withoutPointer.has_value()) << "no answer to the last \"shot\"";
  EXPECT_EQ(withoutPointer->value("pointer", true), false) << *withoutPointer;

  ASSERT_TRUE(stage->send(R"({"t":"leave"})"));
  const auto gone = stage->nextEvent();
  ASSERT_TRUE(gone.has_value()) << "no answer to \"leave\"";
  EXPECT_EQ(*gone, (json{{"e", "gone"}}));
  EXPECT_EQ(stage->waitExit(), ExitStatus::exited(0));
  const auto extra = stage->nextLine();
  EXPECT_FALSE(extra.has_value()) << "a line after \"gone\": " << *extra;
  EXPECT_TRUE(stage->stdoutDone());
}

// Names each instance of a table test after its case.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

enum class WrittenWhen { afterReady, beforeReadyIsRead };

struct FramingCase {
  const char* name;
  WrittenWhen when;
  // Each write is read by the program before the next is made.
  std::vector<std::string> writes;
  // The paths of the "frame" shots that get an answer, in order.
  std::vector<std::string> answered;
};

void PrintTo(const FramingCase& c, std::ostream* out) { *out << c.name; }

// A "frame" shot for `path`, left open before its "}" and padded with blanks to
// `size` bytes: answered only if the line survives whole.
std::string unfinishedLongShot(const std::string& path, std::size_t size) {
  std::string text = R"({"t":"shot","path":")" + path + "\"";
  text.resize(size, ' ');
  return text;
}

std::string lines(const std::vector<std::string>& each) {
  std::string text;
  for (const std::string& line : each) text += line + "\n";
  return text;
}

// Lines that must be dropped without an answer; most would be answered if
// read leniently.
std::string malformedLines() {
  return lines({
      "",
      "   ",
      "\r",
      R"([{"t":"shot","path":"array"}])",
      R"("{\"t\":\"shot\",\"path\":\"string\"}")",
      "42",
      R"({"t":"shot","path":"unclosed")",
      R"({"t":"shot","path":"trailing"}})",
      R"({"t":"shot","path":"two"} {"t":"shot","path":"objects"})",
      R"({"t":"Shot","path":"capital"})",
      R"({"T":"shot","path":"key-capital"})",
      R"({"t":["shot"],"path":"t-list"})",
      R"({"t":"nothing","path":"unknown"})",
      R"({"t":"shot","path":7})",
      R"({"t":"shot","path":""})",
      R"({"t":"shot"})",
      std::string(R"({"t":"shot","path":"nul"})") + '\0' + "garbage",
      "{\"t\":\"shot\",\"path\":\"bad-utf8-\xff\"}",
      R"({"x":)" + std::string(100000, '['),
  });
}

const std::vector<FramingCase> FRAMING_CASES = {
    {"SeveralCommandsInOneWrite",
     WrittenWhen::afterReady,
     {lines({frameShot("a"), frameShot("b"), frameShot("c")})},
     {"a", "b", "c"}},
    {"CommandsSplitOverWrites",
     WrittenWhen::afterReady,
     {R"({"t":"sh)", R"(ot","pa)", R"(th":"a"})", "\n" + frameShot("b") + "\n{\"t\":", R"("shot","path":"c"})", "\n"},
     {"a", "b", "c"}},
    {"CrLfLineEnds", WrittenWhen::afterReady, {frameShot("a") + "\r\n", frameShot("b") + "\r", "\n\r\n"}, {"a", "b"}},
    {"WrittenBeforeReadyIsRead",
     WrittenWhen::beforeReadyIsRead,
     {frameShot("a") + "\n", R"({"t":"sh)", "ot\",\"path\":\"b\"}\n"},
     {"a", "b"}},
    {"UnfinishedLineAboveTheCapIsDropped",
     WrittenWhen::afterReady,
     {unfinishedLongShot("long", LINE_CAP + 1), "}\n" + frameShot("after") + "\n"},
     {"after"}},
    {"UnfinishedLineAtTheCapIsKept",
     WrittenWhen::afterReady,
     {unfinishedLongShot("long", LINE_CAP), "}\n" + frameShot("after") + "\n"},
     {"long", "after"}},
    {"MalformedLinesGetNoAnswer", WrittenWhen::afterReady, {malformedLines() + frameShot("after") + "\n"}, {"after"}},
};

class Framing : public CommandPathTest, public testing::WithParamInterface<FramingCase> {};

// Every answer up to that of a closing "frame" shot tells which lines were handled.
TEST_P(Framing, AnswersExactlyTheWholeCommandsInOrder) {
  const FramingCase& c = GetParam();
  const auto stage = startFake();
  const UniqueFd raw = extraStdinWriter(stage->pid());
  const auto expectReady = [&stage] {
    const auto ready = stage->nextEvent();
    ASSERT_TRUE(ready && ready->value("e", "") == "ready") << (ready ? ready->dump() : "no event");
  };
  if (c.when == WrittenWhen::afterReady) expectReady();
  if (HasFatalFailure()) return;

  for (const std::string& bytes : c.writes) {
    ASSERT_TRUE(writeAll(raw.get(), bytes, within(DEFAULT_WAIT))) << "the program stopped reading";
    ASSERT_TRUE(awaitDrained(raw.get(), within(DEFAULT_WAIT))) << "the program did not read its input";
  }
  ASSERT_TRUE(stage->send(frameShot("end")));
  if (c.when == WrittenWhen::beforeReadyIsRead) expectReady();
  if (HasFatalFailure()) return;

  std::vector<std::string> answered;
  for (;;) {
    const auto event = stage->nextEvent();
    ASSERT_TRUE(event.has_value()) << "no answer to the closing shot";
    const std::string path = event->value("path", "");
    ASSERT_EQ(*event, noFrameAnswer(path));
    if (path == "end") break;
    answered.push_back(path);
  }
  EXPECT_EQ(answered, c.answered);
}

INSTANTIATE_TEST_SUITE_P(Writes, Framing, testing::ValuesIn(FRAMING_CASES), caseName<FramingCase>);

}  // namespace
}  // namespace wrenmoor::e2e
