// The command path under hostile input: bytes → line cutter → decoder →
// Stage::handle, on the simulated platform with its manual clock.
//
// Input layout, chosen so that seed files stay readable text:
// - The first byte sets the run up, by its low bits: 1 --fake, 2 reduced
//   motion, 4 --hidden, 8 a backing scale of 2. '0' is a captured stage, '1' a
//   fake one.
// - The rest is what the parent writes. The byte 0xFF escapes: 0xFF 0xFF is one
//   0xFF byte of input; 0xFF c (c < 0xFF) ends the current read there, hands it
//   to the cutter, lets the main queue run, and then acts on c: its low 5 bits
//   move the clock forward by that many tenths of a second, 0x20 delivers a
//   complete frame on the latest stream, 0x40 reports that stream stopped, 0x80
//   takes the display away.
// - After the last read the clock runs on for 10 s, so every timer and
//   animation that was started ends.
//
// Besides what the sanitizers catch, every run checks what the parent relies
// on: each event is one whole line holding one JSON object with "e"; "gone" and
// "failed" come last and only once, with exit status 0 after "gone" and 3
// after "failed"; the process never exits twice.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "host/command_json.h"
#include "host/event_writer.h"
#include "host/line_cutter.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/sim_surface.h"
#include "stage/stage.h"
#include "stage/startup.h"
#include "support/scratch_dir.h"

namespace wrenmoor {
namespace {

constexpr DisplayId DISPLAY{7};
constexpr unsigned char ESCAPE = 0xFF;

[[noreturn]] void violated(const char* what, std::string_view detail) {
  std::fprintf(stderr, "command fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Shots write files; every path goes into one private directory instead, keeping
// its bytes (slashes aside) so that odd names still reach the writer and the
// "shot" event. An empty path stays empty: it must do nothing.
class ShotDirectory {
 public:
  std::string confine(const std::string& path) const {
    if (path.empty()) return path;
    std::string name = path.substr(0, 200);
    for (char& c : name)
      if (c == '/') c = '_';
    return (dir_ / name).string();
  }
  // Empties the directory, so that a long run does not fill the disk.
  void clear() const {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path(), ignored))
      std::filesystem::remove_all(entry.path(), ignored);
  }

 private:
  const ScratchDir dir_{"wrenmoor-fuzz"};
};

// An in-memory file for the events of one run.
class EventFile {
 public:
  EventFile() : fd_(::memfd_create("events", MFD_CLOEXEC)) {
    if (fd_ < 0) violated("memfd_create failed", "");
  }
  ~EventFile() { ::close(fd_); }
  EventFile(const EventFile&) = delete;
  EventFile& operator=(const EventFile&) = delete;
  int fd() const { return fd_; }
  std::string text() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) violated("fstat failed", "");
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    if (::pread(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) violated("short read", "");
    return text;
  }

 private:
  int fd_;
};

// The run's end as the parent sees it.
void checkEvents(const std::string& text, const SimProcess& process) {
  if (!text.empty() && text.back() != '\n') violated("unfinished event line", text);
  bool ended = false;
  std::size_t begin = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', begin)) {
    const std::string_view line(text.data() + begin, end - begin);
    begin = end + 1;
    if (ended) violated("an event after the last one", line);
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_object() || !event.contains("e") || !event["e"].is_string()) violated("not an event", line);
    const std::string& kind = event["e"].get_ref<const std::string&>();
    if (kind == "gone" || kind == "failed") {
      ended = true;
      const int want = kind == "gone" ? 0 : 3;
      if (process.exitStatus() != want) violated("exit status does not match the last event", line);
    }
  }
  if (!process.laterExits().empty()) violated("the process exited twice", text);
  if (process.exitStatus() && *process.exitStatus() != 0 && !ended) violated("a failing exit without its event", text);
}

void act(unsigned char control, SimPlatform& sim) {
  SimStream* stream = sim.capture().latestStream();
  if (stream && (control & 0x20) != 0) {
    const auto& updates = stream->configurationUpdates();
    const PixelSize size = updates.empty() ? stream->configuration().size : updates.back().size;
    stream->deliver({Sample::Type::Screen, true, 0, makeSimSurface(size, {0.1, 0.5, 0.9, 1})});
  }
  if (stream && (control & 0x40) != 0) stream->reportStop(CaptureError{-2});
  if ((control & 0x80) != 0) sim.windows().changeScreens({});
  sim.queue().runUntilIdle();
  sim.queue().advance(Seconds{(control & 0x1F) / 10.0});
}

void run(const std::uint8_t* data, std::size_t size) {
  static const ShotDirectory shots;
  if (size == 0) return;
  const unsigned setup = data[0];

  SimPlatform sim;
  // A small screen: every image the stage makes is drawn at its size, and the
  // fuzzer's speed is what finds faults.
  const ScreenInfo screen{DISPLAY, {0, 0, 160, 100}, (setup & 8) != 0 ? 2.0 : 1.0};
  sim.windows().setScreens({screen});
  sim.windows().setReduceMotion((setup & 2) != 0);
  SimCaptureScript& script = sim.capture().script();
  script.atOnce = {SimRequest::Content, SimRequest::Start, SimRequest::Stop, SimRequest::Update,
                   SimRequest::Screenshot};
  script.content = ShareableContent{{{DISPLAY}}, {{SimWindows::DEFAULT_PANEL_NUMBER, 4242, 0}}};
  script.screenshot = makeSimSurface({32, 20}, {1, 1, 1, 1});

  const Options options{.displayID = DISPLAY,
                        .parentPID = sim.process().parentPid(),
                        .fake = (setup & 1) != 0,
                        .hidden = (setup & 4) != 0};
  EventFile events;
  EventWriter out(events.fd());
  {
    const std::unique_ptr<Stage> stage = startUp(options, sim.platform(), out);
    if (!stage) violated("start-up failed", "");
    LineCutter cutter([&](std::string_view line) {
      // A real process is gone once it has exited: nothing more is handled.
      if (sim.queue().stopped()) return;
      auto command = decodeCommand(line);
      if (!command) return;
      if (auto* shot = std::get_if<ShotCommand>(&*command)) shot->path = shots.confine(shot->path);
      stage->handle(std::move(*command));
    });

    std::string read;
    for (std::size_t i = 1; i < size && !sim.queue().stopped(); ++i) {
      if (data[i] != ESCAPE) {
        read.push_back(static_cast<char>(data[i]));
        continue;
      }
      if (i + 1 == size) break;
      const unsigned char control = data[++i];
      if (control == ESCAPE) {
        read.push_back(static_cast<char>(ESCAPE));
        continue;
      }
      cutter.append(read);
      read.clear();
      act(control, sim);
    }
    if (!sim.queue().stopped()) {
      cutter.append(read);
      sim.queue().runUntilIdle();
      sim.queue().advance(Seconds{10});
    }
  }
  checkEvents(events.text(), sim.process());
  shots.clear();
}

}  // namespace
}  // namespace wrenmoor

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wrenmoor::run(data, size);
  return 0;
}
