#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "host/event_writer.h"
#include "platform/sim/sim_platform.h"
#include "stage/stage.h"
#include "stage/startup.h"

namespace wrenmoor {

// An anonymous in-memory file that events are written to and read back from.
class EventLog {
 public:
  EventLog() : fd_(::memfd_create("events", MFD_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("memfd_create failed");
  }
  ~EventLog() { ::close(fd_); }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  int fd() const { return fd_; }

  // Everything written so far, whole or not.
  std::string text() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw std::runtime_error("fstat failed");
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::pread(fd_, text.data() + got, text.size() - got, static_cast<off_t>(got));
      if (n <= 0) throw std::runtime_error("pread failed");
      got += static_cast<std::size_t>(n);
    }
    return text;
  }

  // The lines written so far, without their line feeds; an unfinished last line
  // fails the test.
  std::vector<std::string> lines() const {
    const std::string all = text();
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (std::size_t end = all.find('\n'); end != std::string::npos; end = all.find('\n', begin)) {
      lines.push_back(all.substr(begin, end - begin));
      begin = end + 1;
    }
    if (begin != all.size()) ADD_FAILURE() << "unfinished event line: " << all.substr(begin);
    return lines;
  }

  // Each line decoded; a line that is not one JSON object fails the test.
  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> events;
    for (const std::string& line : lines()) {
      auto event = nlohmann::json::parse(line, nullptr, false);
      if (!event.is_object()) ADD_FAILURE() << "event line is not a JSON object: " << line;
      events.push_back(std::move(event));
    }
    return events;
  }

 private:
  int fd_;
};

// The real stage on the simulated platform. Script the platform, call start(),
// then drive the queue and read the events and the exit status.
class StageHarness {
 public:
  static constexpr DisplayId DISPLAY{7};

  // A 1920 × 1080 point screen at the origin, scale 1, showing DISPLAY.
  static ScreenInfo defaultScreen() { return {DISPLAY, {0, 0, 1920, 1080}, 1}; }

  explicit StageHarness(std::vector<ScreenInfo> screens = {defaultScreen()}) {
    sim.windows().setScreens(std::move(screens));
  }

  // Runs start-up as the program does; gives the stage, or null when start-up
  // ended the process.
  Stage* start() {
    stage = startUp(options, sim.platform(), out);
    return stage.get();
  }

  std::vector<nlohmann::json> events() const { return log.events(); }
  std::optional<int> exitStatus() const { return sim.process().exitStatus(); }

  SimPlatform sim;
  Options options{.displayID = DISPLAY, .parentPID = sim.process().parentPid()};
  EventLog log;
  EventWriter out{log.fd()};
  std::unique_ptr<Stage> stage;  // last: it refers to all of the above
};

}  // namespace wrenmoor
