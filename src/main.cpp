#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/diagnostics.h"
#include "base/unique_fd.h"
#include "host/command_line.h"
#include "host/event.h"
#include "host/event_writer.h"
#include "host/signals.h"
#include "host/standard_streams.h"
#include "host/start_deadline.h"
#include "host/stdin_reader.h"
#include "platform/dbus/desktop_probe.h"
#include "platform/gnome/gnome_platform.h"
#include "platform/kwin/kwin_platform.h"
#include "platform/x11/x11_platform.h"
#include "stage/startup.h"

namespace wrenmoor {
namespace {

// A compositor's companion, which draws the stage itself, or what stands in
// where it cannot run: on a Wayland session nothing (`compositor` names what
// could not be staged there), on an X11 session the X11 capture, whose picture
// then `lacks` what the compositor draws.
std::unique_ptr<PlatformRuntime> companionOrX11(companion::Started started, const std::string& compositor,
                                                const std::string& lacks) {
  if (auto* platform = std::get_if<std::unique_ptr<companion::CompanionPlatform>>(&started))
    return std::move(*platform);
  const std::string why = std::get<companion::Unavailable>(started).why;
  if (dbus::inWaylandSession()) {
    diagnose("cannot stage " + compositor + " on Wayland: " + why);
    return nullptr;
  }
  // On X11 the X server still holds every window, if not the compositor's own drawing.
  diagnose(why + "; capturing from the X server instead, whose picture lacks " + lacks);
  return X11Platform::connect();
}

// The one place that picks the backend: the compositor's companion where
// GNOME Shell or KWin runs, X11 capture where an X server shows the desktop
// itself. `display` is the stage's, none for a listing. Null, with the reason
// on stderr, when the desktop cannot be staged.
std::unique_ptr<PlatformRuntime> connectPlatform(bool hidden, std::optional<DisplayId> display) {
  switch (dbus::probeDesktop()) {
    case dbus::Desktop::Gnome:
      return companionOrX11(gnome::connectGnome(hidden), "GNOME Shell",
                            "the shell's own background, top bar and overview");
    case dbus::Desktop::Kwin:
      return companionOrX11(kwin::connectKwin(hidden, display), "KDE Plasma's KWin",
                            "the title bars KWin draws and its own background");
    case dbus::Desktop::OtherWayland:
      diagnose(
          "cannot stage this Wayland compositor: no protocol lets a client capture its screen with windows "
          "left out, or put a panel over everything; only GNOME Shell and KDE Plasma's KWin can be staged on "
          "Wayland");
      return nullptr;
    case dbus::Desktop::X11:
      break;
  }
  return X11Platform::connect();
}

// A coordinate as JSON: a whole number is written as one.
JsonLine::Value coordinate(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::abs(v) < 1e15) return static_cast<std::int64_t>(v);
  return v;
}

// The JSON lines of `--displays` or `--windows`; nothing when the desktop
// cannot tell.
std::optional<std::string> listingOf(PlatformRuntime& backend, Query query) {
  std::string lines;
  if (query == Query::Displays) {
    const std::vector<DisplayListing> displays = backend.displays();
    if (displays.empty()) return std::nullopt;
    for (const DisplayListing& d : displays)
      lines += encode(JsonLine()
                          .with("id", std::int64_t{raw(d.id)})
                          .with("name", d.name)
                          .with("x", coordinate(d.frame.x))
                          .with("y", coordinate(d.frame.y))
                          .with("width", coordinate(d.frame.width))
                          .with("height", coordinate(d.frame.height))
                          .with("scale", d.scale)) +
               "\n";
    return lines;
  }
  const auto windows = backend.windows();
  if (!windows) return std::nullopt;
  for (const WindowListing& w : *windows)
    lines += encode(JsonLine()
                        .with("wid", std::int64_t{raw(w.wid)})
                        .with("pid", std::int64_t{w.pid})
                        .with("title", w.title)
                        .with("app", w.app)
                        .with("x", coordinate(w.frame.x))
                        .with("y", coordinate(w.frame.y))
                        .with("width", coordinate(w.frame.width))
                        .with("height", coordinate(w.frame.height))
                        .with("above", w.above)) +
             "\n";
  return lines;
}

}  // namespace
}  // namespace wrenmoor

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
    std::string answer(answerTo(*query));
    if (*query == Query::Displays || *query == Query::Windows) {
      // Bounded as a start is, but nothing is said on stdout, which holds the listing alone.
      const UniqueFd nowhere(::open("/dev/null", O_WRONLY | O_CLOEXEC));
      EventWriter unsaid(nowhere.get());
      const StartDeadline deadline(unsaid, std::chrono::seconds(10));
      const auto backend = connectPlatform(false, std::nullopt);
      const auto listed = backend ? listingOf(*backend, *query) : std::nullopt;
      if (!listed) {
        // A desktop that cannot be reached has said why on its one line.
        if (backend) diagnose(std::string("cannot list the ") + (*query == Query::Displays ? "displays" : "windows"));
        return 3;
      }
      answer = *listed;
    }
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

  // Nothing but the X server or the compositor can hold the start; it must
  // answer within this.
  std::optional<StartDeadline> deadline(std::in_place, out, std::chrono::seconds(10));
  const auto backend = connectPlatform(options->hidden, options->displayID);
  if (!backend) {
    out.say(Event("failed").with("why", "no-screen"));
    return 3;
  }
  Platform& platform = backend->platform();
  const auto stage = startUp(*options, platform, out);
  // Without a stage the process has already ended through the platform.
  if (!stage) return 3;
  deadline.reset();

  LineCutter commands = commandCutter(*stage);
  const auto reader = StdinReader::start(
      STDIN_FILENO, platform.queue, [&commands](std::string_view bytes) { commands.append(bytes); },
      [&stage] { stage->endOfInput(); });
  if (!reader) platform.process.exit(3);
  backend->run();
}
