#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/diagnostics.h"
#include "host/command_line.h"
#include "host/event_writer.h"
#include "host/signals.h"
#include "host/standard_streams.h"
#include "host/start_deadline.h"
#include "host/stdin_reader.h"
#include "platform/x11/x11_platform.h"
#include "stage/startup.h"

int main(int argc, char** argv) {
  using namespace wrenmoor;
  openClosedStandardStreams();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Before anything is written: a parent that closed our output must not kill
  // us by signal, and a parent that asks us to end gets status 0 at any time.
  endOnTerminationSignals();
  keepStderrFromBlocking();
  EventWriter out(STDOUT_FILENO);

  const std::vector<std::string_view> args(argv, argv + argc);
  if (const auto query = readQuery(args)) {
    const std::string_view answer = answerTo(*query);
    if (std::fwrite(answer.data(), 1, answer.size(), stdout) == answer.size() && std::fflush(stdout) == 0) return 0;
    diagnose("cannot write to stdout");
    return 1;
  }
  const auto options = readCommandLine(args);
  if (!options) {
    diagnose("usage: " + std::string(SYNOPSIS));
    out.say(Event("failed").with("why", "usage"));
    return 2;
  }

  // Nothing but the X server can hold the start; it must answer within this.
  std::optional<StartDeadline> deadline(std::in_place, out, std::chrono::seconds(10));
  auto x11 = X11Platform::connect();
  if (!x11) {
    out.say(Event("failed").with("why", "no-screen"));
    return 3;
  }
  Platform& platform = x11->platform();
  const auto stage = startUp(*options, platform, out);
  // Without a stage the process has already ended through the platform.
  if (!stage) return 3;
  deadline.reset();

  LineCutter commands = commandCutter(*stage);
  const auto reader = StdinReader::start(
      STDIN_FILENO, platform.queue, [&commands](std::string_view bytes) { commands.append(bytes); },
      [&stage] { stage->endOfInput(); });
  if (!reader) platform.process.exit(3);
  x11->run();
}
