#pragma once

#include <sys/types.h>

#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child.h"
#include "support/deadline.h"
#include "support/scratch_dir.h"
#include "support/screen_image.h"
#include "support/unique_fd.h"

namespace wrenmoor::e2e {

// The built wrenmoor-stage, run as its parent would: commands on its stdin,
// events read line by line from its stdout, stderr kept for diagnostics.
// Every wait takes a deadline, so no test can hang on the program.
class StageProcess {
 public:
  // Where the program's stderr goes: kept for diagnostics, or into a pipe that
  // is held open and never read, as a careless parent would.
  enum class Stderr { Kept, Unread };

  // Starts the program (`program`, or the one built with these tests) with
  // `args` (what follows the program's path) and exactly `environment`
  // ("NAME=value" entries; see Xvfb::environment and environmentWith). Throws
  // std::system_error when it cannot be started.
  StageProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment,
               Stderr stderrTo = Stderr::Kept, const std::optional<std::string>& program = std::nullopt);
  // Kills the program unless it has ended, reaps it, and shows its stderr when
  // the running test has failed.
  ~StageProcess();
  StageProcess(const StageProcess&) = delete;
  StageProcess& operator=(const StageProcess&) = delete;

  pid_t pid() const { return child_->pid(); }

  // Writes `line` and an LF to the program's stdin. False when the program no
  // longer reads it (stdin closed or the deadline passed).
  bool send(std::string_view line, Deadline deadline = within(DEFAULT_WAIT));
  // Closes the program's stdin: it sees the end of its input.
  void closeStdin() { stdin_.reset(); }

  // The next stdout line without its LF; nothing at the end of stdout or at the
  // deadline. Throws std::runtime_error when stdout ends inside a line.
  std::optional<std::string> nextLine(Deadline deadline = within(DEFAULT_WAIT));
  // The next stdout line as JSON; nothing at the end of stdout or at the deadline.
  // Throws std::runtime_error when the line is not one JSON object. The line is
  // also kept in the file WRENMOOR_EVENT_LOG names, when set.
  std::optional<nlohmann::json> nextEvent(Deadline deadline = within(DEFAULT_WAIT));
  // Whether stdout has ended and every line of it was taken.
  bool stdoutDone() const { return !stdout_ && lines_.empty(); }

  // What the program wrote to stderr so far, line by line (nothing when Unread).
  std::vector<std::string> stderrLines() const;

  // Waits for the program to end and gives its status. At the deadline it kills
  // the program with SIGKILL and records a test failure. Stdout keeps being read
  // meanwhile, so nothing the program writes is lost or blocks it.
  ExitStatus waitExit(Deadline deadline = within(DEFAULT_WAIT));
  // Sends `signal` to the program unless it has ended.
  void signal(int signal) { child_->signal(signal); }

 private:
  // Reads what stdout holds, waiting until `deadline` for something to come.
  // False when nothing came by then.
  bool readStdout(Deadline deadline);
  void takeLines();

  UniqueFd stderr_;
  UniqueFd stdin_;
  UniqueFd stdout_;
  std::optional<Child> child_;
  std::string partial_;            // stdout bytes after the last LF
  std::deque<std::string> lines_;  // whole stdout lines not taken yet
};

// How long a test waits for an event that follows work of the program's own
// (a first frame, a shot), longer than for one it answers at once.
inline constexpr std::chrono::seconds EVENT_WAIT{20};

// The next event, which must be `name`: a test failure is recorded when it is
// another or none comes by the deadline. Gives it, or an empty value.
nlohmann::json expectEvent(StageProcess& stage, const std::string& name, Deadline deadline = within(EVENT_WAIT));

// Asks for a "shot" of `what` into a new file in `dir` and reads the PNG back;
// the answer in `answer` when given. Nothing when the shot was not written.
std::optional<Image> takeShot(StageProcess& stage, const ScratchDir& dir, const std::string& what,
                              nlohmann::json* answer = nullptr);

}  // namespace wrenmoor::e2e
