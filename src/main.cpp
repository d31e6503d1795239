#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "host/command_line.h"
#include "host/event_writer.h"
#include "host/startup.h"
#include "platform/x11/x11_platform.h"

int main(int argc, char** argv) {
  using namespace wrenmoor;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  EventWriter out(STDOUT_FILENO);

  const std::vector<std::string_view> args(argv, argv + argc);
  const auto options = readCommandLine(args);
  if (!options) {
    std::fprintf(stderr, "usage: wrenmoor-stage <displayID> <parentPID> [--fake] [--hidden]\n");
    out.say(Event("failed").with("why", "usage"));
    return 2;
  }

  auto x11 = X11Platform::connect();
  if (!x11) {
    out.say(Event("failed").with("why", "no-screen"));
    return 3;
  }
  const auto stage = startUp(*options, x11->platform(), out);
  // Without a stage the process has already ended through the platform.
  if (stage) x11->run();
}
