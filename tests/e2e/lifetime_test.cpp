// How the program's life ends when nothing is wrong with the stage: a
// terminating signal, a parent that is gone or is not its parent, the end of its
// input. Each of these ends it with status 0 and without a further event, and a
// parent that stops reading its output must not end it at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/randr.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "support/drained.h"
#include "support/outputs.h"
#include "support/scratch_dir.h"
#include "support/stage_process.h"
#include "support/xvfb.h"

namespace wrenmoor::e2e {
namespace {

using namespace std::chrono_literals;
using Millis = std::chrono::duration<double, std::milli>;

// The XID that names the server's one output as the display to stage.
std::string outputOf(const Xvfb& server) { return std::to_string(activeOutput(server.connect()).output); }

[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe makePipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throwErrno("pipe2");
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Writes `bytes` whole to the blocking descriptor `fd`; false when it fails.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Waits until `fd` is readable (or at its end); false at the deadline.
bool awaitReadable(int fd, Deadline deadline) {
  pollfd readable{.fd = fd, .events = POLLIN, .revents = 0};
  for (;;) {
    const int ready = poll(&readable, 1, pollTimeout(deadline));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

// The next line from the pipe `fd`, without its LF; nothing at its end or the
// deadline. Reads byte by byte, so nothing after the line is taken.
std::optional<std::string> readLine(int fd, Deadline deadline) {
  std::string line;
  for (;;) {
    if (!awaitReadable(fd, deadline)) return std::nullopt;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

// Everything left in the pipe `fd` up to its end, which must come by the deadline.
std::string readToEnd(int fd, Deadline deadline) {
  std::string text;
  for (;;) {
    if (!awaitReadable(fd, deadline)) {
      ADD_FAILURE() << "the program's stdout did not end by the deadline";
      return text;
    }
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// A second writer on the program's stdin pipe, for bytes that StageProcess::send
// would end with an LF. Both it and StageProcess's end must close before the
// program sees the end of its input.
UniqueFd extraStdinWriter(pid_t program) {
  UniqueFd fd(::open(("/proc/" + std::to_string(program) + "/fd/0").c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd) throwErrno("opening the program's stdin");
  return fd;
}

bool isEvent(const std::optional<nlohmann::json>& event, const char* name) {
  return event && event->value("e", "") == name;
}

// The stage command that starts the simulated capture; it is answered by "playing".
constexpr const char* STAGE_COMMAND = R"({"t":"stage","pic":{"x":100,"y":80,"width":400,"height":300}})";

std::string layersShot(const std::filesystem::path& path) {
  return nlohmann::json{{"t", "shot"}, {"what", "layers"}, {"path", path.string()}}.dump();
}

// One X server for every test here: the program never changes its screens.
class LifetimeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<Xvfb>(); }
  static void TearDownTestSuite() { server_.reset(); }

  static const Xvfb& server() { return *server_; }
  static std::vector<std::string> argsWithParent(pid_t parent) {
    return {outputOf(*server_), std::to_string(parent), "--fake"};
  }

 private:
  static std::unique_ptr<Xvfb> server_;
};

std::unique_ptr<Xvfb> LifetimeTest::server_;

// Reads the program's "ready"; with `playing`, also starts the simulated
// capture and reads "playing".
void startStage(StageProcess& stage, bool playing) {
  const auto ready = stage.nextEvent();
  ASSERT_TRUE(isEvent(ready, "ready")) << (ready ? ready->dump() : "no event");
  if (!playing) return;
  ASSERT_TRUE(stage.send(STAGE_COMMAND));
  const auto started = stage.nextEvent();
  ASSERT_TRUE(isEvent(started, "playing")) << (started ? started->dump() : "no event");
}

// What the program wrote after the events a test has read, up to the end of its stdout.
void expectNoFurtherEvent(StageProcess& stage) {
  while (const auto line = stage.nextLine()) ADD_FAILURE() << "an event after the end began: " << *line;
  EXPECT_TRUE(stage.stdoutDone());
}

// Names each instance of a table test after its case.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

struct SignalCase {
  const char* name;
  int signal;
  bool playing;  // the simulated capture runs when the signal comes
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class TerminationSignal : public LifetimeTest, public testing::WithParamInterface<SignalCase> {};

TEST_P(TerminationSignal, EndsWithStatusZeroAndNoEvent) {
  const SignalCase& c = GetParam();
  StageProcess stage(argsWithParent(getpid()), server().environment());
  startStage(stage, c.playing);
  if (HasFatalFailure()) return;

  stage.signal(c.signal);
  EXPECT_EQ(stage.waitExit(), ExitStatus::exited(0));
  expectNoFurtherEvent(stage);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignal,
                         testing::Values(SignalCase{"Term", SIGTERM, false}, SignalCase{"Int", SIGINT, false},
                                         SignalCase{"Hup", SIGHUP, false},
                                         SignalCase{"TermWhilePlaying", SIGTERM, true}),
                         caseName<SignalCase>);

// The program started with its own pipes, so that the test can close the end it reads.
struct PipedStage {
  UniqueFd stdinWrite;
  UniqueFd stdoutRead;
  UniqueFd stderrFile = memoryFile("wrenmoor-stage-stderr");
  std::optional<Child> child;

  PipedStage(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
    // The test outlives a program that stopped reading; its writes must then fail, not kill it.
    signal(SIGPIPE, SIG_IGN);
    Pipe in = makePipe();
    Pipe out = makePipe();
    std::vector<std::string> argv = {WRENMOOR_STAGE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    const FdPlacement descriptors[] = {
        {in.read.get(), STDIN_FILENO}, {out.write.get(), STDOUT_FILENO}, {stderrFile.get(), STDERR_FILENO}};
    child.emplace(Child::spawn(argv, environment, descriptors));
    stdinWrite = std::move(in.write);
    stdoutRead = std::move(out.read);
  }
  ~PipedStage() {
    if (testing::Test::HasFailure()) std::cerr << "--- wrenmoor-stage stderr:\n" << contentsOf(stderrFile.get());
  }
};

enum class Ending { leave, endOfInput };

struct ClosedStdoutCase {
  const char* name;
  Ending ending;
};

void PrintTo(const ClosedStdoutCase& c, std::ostream* out) { *out << c.name; }

class ClosedStdout : public LifetimeTest, public testing::WithParamInterface<ClosedStdoutCase> {};

// Every event after "ready" meets a pipe without a reader; the program must go
// on handling commands (the PNG shows it did) and end as it would otherwise.
TEST_P(ClosedStdout, DoesNotEndTheProgram) {
  ScratchDir scratch;
  const auto png = scratch / "after-close.png";
  PipedStage stage(argsWithParent(getpid()), server().environment());
  const auto ready = readLine(stage.stdoutRead.get(), within(DEFAULT_WAIT));
  ASSERT_TRUE(ready.has_value()) << "no \"ready\"";
  ASSERT_NE(ready->find(R"("ready")"), std::string::npos) << *ready;
  stage.stdoutRead.reset();

  // "playing" and the "shot" answer are both written into the closed pipe.
  ASSERT_TRUE(writeAll(stage.stdinWrite.get(), std::string(STAGE_COMMAND) + "\n" + layersShot(png) + "\n"));
  if (GetParam().ending == Ending::leave) {
    ASSERT_TRUE(writeAll(stage.stdinWrite.get(), "{\"t\":\"leave\"}\n"));
  } else {
    // End of input ends the program at once, so the shot must be done first.
    const Deadline deadline = within(DEFAULT_WAIT);
    while (!std::filesystem::exists(png) && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    stage.stdinWrite.reset();
  }

  const auto status = stage.child->waitUntil(within(DEFAULT_WAIT));
  ASSERT_TRUE(status.has_value()) << "the program did not end";
  EXPECT_EQ(*status, ExitStatus::exited(0)) << "signal 13 would be SIGPIPE";
  EXPECT_TRUE(std::filesystem::exists(png)) << "the shot after stdout closed was not taken";
}

INSTANTIATE_TEST_SUITE_P(Endings, ClosedStdout,
                         testing::Values(ClosedStdoutCase{"EndsOnLeave", Ending::leave},
                                         ClosedStdoutCase{"EndsAtEndOfInput", Ending::endOfInput}),
                         caseName<ClosedStdoutCase>);

// Orphans of this process's descendants become its children while it lives.
class SubreaperScope {
 public:
  SubreaperScope() {
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throwErrno("PR_SET_CHILD_SUBREAPER");
  }
  ~SubreaperScope() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
  SubreaperScope(const SubreaperScope&) = delete;
  SubreaperScope& operator=(const SubreaperScope&) = delete;
};

// A forked process that starts the program with its own pid as the parent to
// watch, then waits to be killed. Dropping it kills and reaps both.
class IntermediateParent {
 public:
  // The program stages `output`; `descriptors` become its own as in Child::spawn.
  // `flags` follow the parent's pid on its command line.
  IntermediateParent(const std::string& output, const std::vector<std::string>& environment,
                     std::span<const FdPlacement> descriptors, const std::vector<std::string>& flags = {"--fake"}) {
    Pipe pidPipe = makePipe();
    pid_ = fork();
    if (pid_ < 0) throwErrno("fork");
    if (pid_ == 0) runIntermediate(output, environment, descriptors, flags, pidPipe.write.get());
    pidPipe.write.reset();
    pid_t program = 0;
    if (!awaitReadable(pidPipe.read.get(), within(DEFAULT_WAIT)) ||
        ::read(pidPipe.read.get(), &program, sizeof program) != sizeof program)
      throw std::runtime_error("the intermediate parent did not report the program's pid");
    program_ = program;
    programFd_.reset(static_cast<int>(syscall(SYS_pidfd_open, program_, 0)));
    if (!programFd_) throwErrno("pidfd_open");
  }
  // As ~Child: a parent or program that cannot be reaped ends the test binary.
  ~IntermediateParent() {  // NOLINT(bugprone-exception-escape)
    if (programFd_) syscall(SYS_pidfd_send_signal, programFd_.get(), SIGKILL, nullptr, 0);
    killIntermediate();
    if (programFd_) reapProgram();
  }
  IntermediateParent(const IntermediateParent&) = delete;
  IntermediateParent& operator=(const IntermediateParent&) = delete;

  // Readable once the program has ended.
  int programExitFd() const { return programFd_.get(); }
  pid_t program() const { return program_; }

  // Kills the intermediate and reaps it; the program is this process's child from then on.
  void killIntermediate() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  // Waits for the program, which must be this process's child by then, and reaps it.
  ExitStatus reapProgram() {
    int status = 0;
    while (waitpid(program_, &status, 0) < 0) {
      if (errno != EINTR) throwErrno("waitpid on the orphaned program");
    }
    programFd_.reset();
    return WIFSIGNALED(status) ? ExitStatus::signalled(WTERMSIG(status)) : ExitStatus::exited(WEXITSTATUS(status));
  }

 private:
  // The forked child: it never returns into the test.
  [[noreturn]] static void runIntermediate(const std::string& output, const std::vector<std::string>& environment,
                                           std::span<const FdPlacement> descriptors,
                                           const std::vector<std::string>& flags, int pidFd) {
    try {
      std::vector<std::string> argv = {WRENMOOR_STAGE_BINARY, output, std::to_string(getpid())};
      argv.insert(argv.end(), flags.begin(), flags.end());
      const Child program = Child::spawn(argv, environment, descriptors);
      const pid_t pid = program.pid();
      if (::write(pidFd, &pid, sizeof pid) != sizeof pid) _exit(1);
      // Forked, not started afresh: it holds the test's descriptors, among
      // them the writing end of the program's input, which must be able to end.
      close_range(3, ~0U, 0);
      for (;;) pause();
    } catch (...) {
      _exit(1);
    }
  }

  pid_t pid_ = -1;
  pid_t program_ = -1;
  UniqueFd programFd_;
};

// Shows a measured time in the test's output and in its XML record.
void report(const std::string& key, const std::string& what, Clock::duration duration) {
  const double ms = Millis(duration).count();
  std::cout << "[ measured ] " << what << ": " << ms << " ms\n";
  testing::Test::RecordProperty(key, std::to_string(ms));
}

TEST_F(LifetimeTest, ParentDeathEndsTheProgramWithinAboutASecond) {
  SubreaperScope subreaper;
  Pipe in = makePipe();
  Pipe out = makePipe();
  const UniqueFd errors = memoryFile("wrenmoor-stage-stderr");
  const FdPlacement descriptors[] = {
      {in.read.get(), STDIN_FILENO}, {out.write.get(), STDOUT_FILENO}, {errors.get(), STDERR_FILENO}};
  IntermediateParent parent(outputOf(server()), server().environment(), descriptors);
  in.read.reset();
  out.write.reset();  // the test keeps `in.write`: the program's input must not end
  const auto ready = readLine(out.read.get(), within(DEFAULT_WAIT));
  ASSERT_TRUE(ready.has_value()) << "no \"ready\"; stderr:\n" << contentsOf(errors.get());
  ASSERT_NE(ready->find(R"("ready")"), std::string::npos) << *ready;

  parent.killIntermediate();
  const auto died = Clock::now();
  // The watch ticks once a second, so the exit should follow within about one.
  ASSERT_TRUE(awaitReadable(parent.programExitFd(), within(5s)))
      << "the program still runs 5 s after its parent died; stderr:\n"
      << contentsOf(errors.get());
  report("exit_after_parent_death_ms", "exit after the parent died", Clock::now() - died);
  EXPECT_EQ(parent.reapProgram(), ExitStatus::exited(0));
  EXPECT_EQ(readToEnd(out.read.get(), within(DEFAULT_WAIT)), "") << "events after \"ready\"";
}

enum class StoppedEnding { parentKilled, terminated, leave, endOfInput };

struct StoppedServerCase {
  const char* name;
  bool capturing;  // a real capture runs, not the simulated one
  StoppedEnding ending;
};

void PrintTo(const StoppedServerCase& c, std::ostream* out) { *out << c.name; }

// Lets a stopped X server go on when the test ends, however it ends.
class ResumeAtEnd {
 public:
  explicit ResumeAtEnd(Xvfb& server) : server_(server) {}
  ~ResumeAtEnd() { server_.signal(SIGCONT); }
  ResumeAtEnd(const ResumeAtEnd&) = delete;
  ResumeAtEnd& operator=(const ResumeAtEnd&) = delete;

 private:
  Xvfb& server_;
};

class StoppedServer : public testing::TestWithParam<StoppedServerCase> {};

// The X server stops answering (SIGSTOP) while the stage plays and is told
// things. Whatever the program was waiting for from the server, its parent's
// death, SIGTERM, "leave" and the end of its input must still end it with
// status 0; the last two go through the main loop, which must not be stuck.
TEST_P(StoppedServer, DoesNotKeepTheProgramFromEnding) {
  const StoppedServerCase& c = GetParam();
  Xvfb server;  // of its own: it is stopped
  SubreaperScope subreaper;
  Pipe in = makePipe();
  Pipe out = makePipe();
  const UniqueFd errors = memoryFile("wrenmoor-stage-stderr");
  const FdPlacement descriptors[] = {
      {in.read.get(), STDIN_FILENO}, {out.write.get(), STDOUT_FILENO}, {errors.get(), STDERR_FILENO}};
  IntermediateParent parent(outputOf(server), server.environment(), descriptors,
                            c.capturing ? std::vector<std::string>{} : std::vector<std::string>{"--fake"});
  in.read.reset();
  out.write.reset();
  const auto expectLine = [&](const char* event) {
    const auto line = readLine(out.read.get(), within(DEFAULT_WAIT));
    ASSERT_TRUE(line.has_value()) << "no \"" << event << "\"; stderr:\n" << contentsOf(errors.get());
    ASSERT_NE(line->find(event), std::string::npos) << *line;
  };
  expectLine("ready");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(writeAll(in.write.get(), std::string(STAGE_COMMAND) + "\n"));
  expectLine("playing");
  if (HasFatalFailure()) return;

  server.signal(SIGSTOP);
  const ResumeAtEnd resume(server);
  // Repaints, a move of the picture and its animation: requests that the
  // server no longer reads.
  std::string commands;
  for (int i = 0; i < 200; ++i)
    commands += R"({"t":"pointer","on":true,"x":)" + std::to_string(100 + i) +
                R"(,"y":200})"
                "\n";
  commands += R"({"t":"stage","pic":{"x":50,"y":40,"width":640,"height":400}})"
              "\n";
  ASSERT_TRUE(writeAll(in.write.get(), commands));
  // The watches tick once a second: by now each has asked at least once.
  std::this_thread::sleep_for(1500ms);

  const auto ended = Clock::now();
  switch (c.ending) {
    case StoppedEnding::parentKilled:
      parent.killIntermediate();
      break;
    case StoppedEnding::terminated:
      ::kill(parent.program(), SIGTERM);
      break;
    case StoppedEnding::leave:
      ASSERT_TRUE(writeAll(in.write.get(), "{\"t\":\"leave\",\"now\":true}\n"));
      break;
    case StoppedEnding::endOfInput:
      in.write.reset();
      break;
  }
  ASSERT_TRUE(awaitReadable(parent.programExitFd(), within(5s))) << "the program still runs 5 s later; stderr:\n"
                                                                 << contentsOf(errors.get());
  report(std::string("exit_with_server_stopped_ms_") + c.name, "exit with the X server stopped", Clock::now() - ended);
  parent.killIntermediate();
  EXPECT_EQ(parent.reapProgram(), ExitStatus::exited(0)) << "stderr:\n" << contentsOf(errors.get());
  EXPECT_EQ(readToEnd(out.read.get(), within(DEFAULT_WAIT)),
            c.ending == StoppedEnding::leave ? "{\"e\":\"gone\"}\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Endings, StoppedServer,
                         testing::Values(StoppedServerCase{"ParentKilledSimulated", false, StoppedEnding::parentKilled},
                                         StoppedServerCase{"ParentKilledCapturing", true, StoppedEnding::parentKilled},
                                         StoppedServerCase{"TerminatedCapturing", true, StoppedEnding::terminated},
                                         StoppedServerCase{"LeaveSimulated", false, StoppedEnding::leave},
                                         StoppedServerCase{"LeaveCapturing", true, StoppedEnding::leave},
                                         StoppedServerCase{"EndOfInputCapturing", true, StoppedEnding::endOfInput}),
                         caseName<StoppedServerCase>);

struct UnservedShotsCase {
  const char* name;
  Ending ending;
};

void PrintTo(const UnservedShotsCase& c, std::ostream* out) { *out << c.name; }

class UnservedShots : public testing::TestWithParam<UnservedShotsCase> {};

// Shots of each kind that a stopped X server can never serve, asked just
// before the end: the end answers every one of them as not written, after one
// bounded wait for them, and the program ends; "leave" says "gone" last.
TEST_P(UnservedShots, AreAnsweredUnwrittenAfterOneBoundedWait) {
  Xvfb server;  // of its own: it is stopped
  const ScratchDir scratch;
  StageProcess stage({outputOf(server), std::to_string(getpid())}, server.environment());
  startStage(stage, true);
  if (HasFatalFailure()) return;

  server.signal(SIGSTOP);
  const ResumeAtEnd resume(server);
  std::set<std::string> asked;
  for (const std::string what : {"frame", "layers", "screen"}) {
    const std::string path = (scratch / (what + ".png")).string();
    ASSERT_TRUE(stage.send(nlohmann::json{{"t", "shot"}, {"what", what}, {"path", path}}.dump()));
    asked.insert(path);
  }
  const auto ended = Clock::now();
  if (GetParam().ending == Ending::leave) {
    ASSERT_TRUE(stage.send(R"({"t":"leave","now":true})"));
  } else {
    stage.closeStdin();
  }
  // The wait for the shots is bounded once (5 s), the wait for the capture to
  // confirm its stop once more (0.6 s); timers never fire early, so a second
  // wait for the shots could never end by this deadline.
  const Deadline bound = ended + 10s;
  std::set<std::string> answered;
  for (std::size_t i = 0; i < asked.size(); ++i) {
    const auto answer = stage.nextEvent(bound);
    ASSERT_TRUE(isEvent(answer, "shot")) << (answer ? answer->dump() : "no answer");
    EXPECT_EQ(answer->value("ok", true), false) << answer->dump();
    answered.insert(answer->value("path", ""));
  }
  EXPECT_EQ(answered, asked);
  if (GetParam().ending == Ending::leave) {
    EXPECT_TRUE(isEvent(stage.nextEvent(bound), "gone"));
    report(std::string("gone_with_shots_unserved_ms_") + GetParam().name, "\"gone\" with shots unserved",
           Clock::now() - ended);
  }
  EXPECT_EQ(stage.waitExit(bound), ExitStatus::exited(0));
  report(std::string("exit_with_shots_unserved_ms_") + GetParam().name, "exit with shots unserved",
         Clock::now() - ended);
  expectNoFurtherEvent(stage);
  for (const std::string& path : asked) EXPECT_FALSE(std::filesystem::exists(path)) << path;
}

INSTANTIATE_TEST_SUITE_P(Endings, UnservedShots,
                         testing::Values(UnservedShotsCase{"Leave", Ending::leave},
                                         UnservedShotsCase{"EndOfInput", Ending::endOfInput}),
                         caseName<UnservedShotsCase>);

enum class Watched { siblingProcess, testsOwnParent };

struct NotTheParentCase {
  const char* name;
  Watched watched;
};

void PrintTo(const NotTheParentCase& c, std::ostream* out) { *out << c.name; }

class NotTheParent : public LifetimeTest, public testing::WithParamInterface<NotTheParentCase> {};

// A live process that is not the program's parent counts as a parent gone: the
// program ends at the watch's first tick, one second after start-up.
TEST_P(NotTheParent, EndsAtTheFirstTickOfTheWatch) {
  std::optional<Child> sibling;
  pid_t watched = getppid();
  if (GetParam().watched == Watched::siblingProcess) {
    sibling.emplace(Child::spawn({"sleep", "60"}, environmentWith("DISPLAY", std::nullopt), {}));
    watched = sibling->pid();
  } else if (watched < 2) {
    GTEST_SKIP() << "this test's parent is pid " << watched << ", which the command line refuses";
  }

  const auto started = Clock::now();
  StageProcess stage(argsWithParent(watched), server().environment());
  startStage(stage, false);
  if (HasFatalFailure()) return;
  EXPECT_EQ(stage.waitExit(within(5s)), ExitStatus::exited(0));
  const auto lived = Clock::now() - started;
  report("lifetime_ms", "spawn to exit", lived);
  // Timers only fire late, never early: an exit before one second is not the watch's.
  EXPECT_GE(lived, 950ms) << "ended before the watch's first tick";
  expectNoFurtherEvent(stage);
}

INSTANTIATE_TEST_SUITE_P(Pids, NotTheParent,
                         testing::Values(NotTheParentCase{"SiblingProcess", Watched::siblingProcess},
                                         NotTheParentCase{"TestsOwnParent", Watched::testsOwnParent}),
                         caseName<NotTheParentCase>);

// A parent may start the program with its input closed: that is the end of
// input, not a number the program's own first file would take.
TEST_F(LifetimeTest, AClosedStdinIsTheEndOfInput) {
  Pipe out = makePipe();
  UniqueFd errors = memoryFile("wrenmoor-stage-stderr");
  std::vector<std::string> argv = {WRENMOOR_STAGE_BINARY};
  for (const std::string& arg : argsWithParent(getpid())) argv.push_back(arg);
  const FdPlacement descriptors[] = {
      {-1, STDIN_FILENO}, {out.write.get(), STDOUT_FILENO}, {errors.get(), STDERR_FILENO}};
  Child program = Child::spawn(argv, server().environment(), descriptors);
  out.write.reset();
  const auto ready = readLine(out.read.get(), within(DEFAULT_WAIT));
  EXPECT_TRUE(ready && ready->find(R"("ready")") != std::string::npos) << ready.value_or("no event");
  const auto status = program.waitUntil(within(DEFAULT_WAIT));
  ASSERT_TRUE(status.has_value()) << "the program did not end: " << contentsOf(errors.get());
  EXPECT_EQ(*status, ExitStatus::exited(0)) << contentsOf(errors.get());
}

// A listening socket for a display no X server has, which takes connections
// and never answers them.
struct MuteDisplay {
  MuteDisplay() {
    const std::filesystem::path folder = "/tmp/.X11-unix";
    if (!std::filesystem::exists(folder)) {
      std::filesystem::create_directory(folder);
      std::filesystem::permissions(folder, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    }
    for (int n = 150; n < 250; ++n) {
      const std::string path = folder / ("X" + std::to_string(n));
      if (std::filesystem::exists(path) || std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      UniqueFd listening(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      path.copy(address.sun_path, sizeof address.sun_path - 1);
      if (bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) continue;
      if (listen(listening.get(), 4) != 0) throwErrno("listen");
      socket_ = std::move(listening);
      path_ = path;
      display = ":" + std::to_string(n);
      return;
    }
    throw std::runtime_error("no free display number for a mute server");
  }
  ~MuteDisplay() { std::filesystem::remove(path_); }
  MuteDisplay(const MuteDisplay&) = delete;
  MuteDisplay& operator=(const MuteDisplay&) = delete;

  std::string display;

 private:
  UniqueFd socket_;
  std::string path_;
};

// An X server that takes the connection and never answers holds the start
// for a bounded time only: then "failed" "no-screen" and status 3, as for a
// display that does not answer at all.
TEST(StartDeadline, AServerThatNeverAnswersEndsTheStartWithNoScreen) {
  const MuteDisplay mute;
  Pipe in = makePipe();
  Pipe out = makePipe();
  UniqueFd errors = memoryFile("wrenmoor-stage-stderr");
  const std::vector<std::string> argv = {WRENMOOR_STAGE_BINARY, "1", std::to_string(getpid())};
  const FdPlacement descriptors[] = {
      {in.read.get(), STDIN_FILENO}, {out.write.get(), STDOUT_FILENO}, {errors.get(), STDERR_FILENO}};
  Child program = Child::spawn(argv, x11OnlyEnvironment(mute.display), descriptors);
  out.write.reset();
  const auto status = program.waitUntil(within(30s));
  ASSERT_TRUE(status.has_value()) << "the program did not end";
  EXPECT_EQ(*status, ExitStatus::exited(3)) << contentsOf(errors.get());
  const auto failed = readLine(out.read.get(), within(DEFAULT_WAIT));
  ASSERT_TRUE(failed.has_value()) << contentsOf(errors.get());
  EXPECT_EQ(nlohmann::json::parse(*failed), nlohmann::json::parse(R"({"e":"failed","why":"no-screen"})"));
}

struct EndOfInputCase {
  const char* name;
  bool playing;
  bool unfinishedCommand;  // a whole "shot" object without its LF is pending
};

void PrintTo(const EndOfInputCase& c, std::ostream* out) { *out << c.name; }

class EndOfInput : public LifetimeTest, public testing::WithParamInterface<EndOfInputCase> {};

TEST_P(EndOfInput, EndsAtOnceWithStatusZeroAndNoEvent) {
  const EndOfInputCase& c = GetParam();
  ScratchDir scratch;
  const auto png = scratch / "unfinished.png";
  StageProcess stage(argsWithParent(getpid()), server().environment());
  startStage(stage, c.playing);
  if (HasFatalFailure()) return;

  UniqueFd raw = extraStdinWriter(stage.pid());
  if (c.unfinishedCommand) {
    ASSERT_TRUE(writeAll(raw.get(), layersShot(png)));
    ASSERT_TRUE(awaitDrained(raw.get(), within(DEFAULT_WAIT))) << "the program did not read its input";
  }
  const auto closed = Clock::now();
  raw.reset();
  stage.closeStdin();
  EXPECT_EQ(stage.waitExit(), ExitStatus::exited(0));
  report("exit_after_end_of_input_ms", "exit after the end of input", Clock::now() - closed);
  expectNoFurtherEvent(stage);
  EXPECT_FALSE(std::filesystem::exists(png)) << "the line without an LF was handled";
}

INSTANTIATE_TEST_SUITE_P(States, EndOfInput,
                         testing::Values(EndOfInputCase{"IdleNothingPending", false, false},
                                         EndOfInputCase{"PlayingWithAnUnfinishedCommand", true, true}),
                         caseName<EndOfInputCase>);

}  // namespace
}  // namespace wrenmoor::e2e
