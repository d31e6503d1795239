#include "support/dummy_xorg.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace wrenmoor::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int DISPLAY_FD_IN_CHILD = 3;

// Input devices would be taken from the machine running the tests; a virtual
// terminal switch would take its console. The 640x480 virtual size gives
// DUMMY0 that mode; the root grows with the outputs switched on later.
constexpr const char* CONFIG = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 640 480
  EndSubSection
EndSection
)";

}  // namespace

DummyXorg::DummyXorg() {
  const std::string config = (dir_ / "xorg.conf").string();
  std::ofstream(config) << CONFIG;
  // An empty directory in place of the system's snippets (input drivers and the like).
  std::filesystem::create_directory(dir_ / "xorg.conf.d");
  const std::string messagesPath = (dir_ / "stderr").string();
  const UniqueFd messages(open(messagesPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  int ends[2];
  if (!messages || pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  UniqueFd displayRead(ends[0]);
  UniqueFd displayWrite(ends[1]);

  const std::vector<std::string> argv = {"Xorg",
                                         "-displayfd",
                                         std::to_string(DISPLAY_FD_IN_CHILD),
                                         "-config",
                                         config,
                                         "-configdir",
                                         (dir_ / "xorg.conf.d").string(),
                                         "-logfile",
                                         (dir_ / "log").string(),
                                         "-nolisten",
                                         "tcp",
                                         "-noreset",
                                         "-sharevts",
                                         "-novtswitch"};
  const FdPlacement descriptors[] = {
      {displayWrite.get(), DISPLAY_FD_IN_CHILD}, {messages.get(), STDOUT_FILENO}, {messages.get(), STDERR_FILENO}};
  try {
    server_.emplace(Child::spawn(argv, environmentWith("DISPLAY", std::nullopt), descriptors));
  } catch (const std::system_error& error) {
    throw XorgUnavailable(std::string("cannot run Xorg: ") + error.what());
  }
  displayWrite.reset();  // so that the server's end alone keeps the pipe open

  const auto number = readDisplayNumber(displayRead.get(), within(20s));
  if (!number) {
    server_->kill();
    throw XorgUnavailable("Xorg with the dummy driver ended, or did not listen within 20 s; it said:\n" +
                          this->messages());
  }
  display_ = ":" + *number;
  try {
    XConnection probe(display_);
  } catch (const std::runtime_error& error) {
    server_->kill();
    throw XorgUnavailable(std::string(error.what()) + "; Xorg said:\n" + this->messages());
  }
}

DummyXorg::~DummyXorg() {
  server_->signal(SIGTERM);
  if (!server_->waitUntil(within(5s))) server_->kill();
}

std::string DummyXorg::messages() const {
  std::ifstream in(dir_ / "stderr");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void DummyXorg::xrandr(const std::vector<std::string>& args) const {
  const UniqueFd said = memoryFile("xrandr");
  std::vector<std::string> argv = {"xrandr"};
  argv.insert(argv.end(), args.begin(), args.end());
  const FdPlacement descriptors[] = {{said.get(), STDOUT_FILENO}, {said.get(), STDERR_FILENO}};
  Child tool = Child::spawn(argv, environment(), descriptors);
  const auto status = tool.waitUntil(within(DEFAULT_WAIT));
  if (status == ExitStatus::exited(0)) return;
  std::string command;
  for (const std::string& a : argv) command += a + " ";
  throw std::runtime_error(command + (status ? "failed" : "hung") + ": " + contentsOf(said.get()));
}

void DummyXorg::setMode(const std::string& output, int width, int height, const std::vector<std::string>& placement) {
  const std::string name = std::to_string(width) + "x" + std::to_string(height) + "_test";
  if (std::find(modes_.begin(), modes_.end(), name) == modes_.end()) {
    // Short blanking and a 60 Hz refresh; the dummy driver takes any timing.
    const int htotal = width + 48;
    const int vtotal = height + 3;
    const double clockMHz = htotal * vtotal * 60 / 1e6;
    xrandr({"--newmode", name, std::to_string(clockMHz), std::to_string(width), std::to_string(width + 16),
            std::to_string(width + 32), std::to_string(htotal), std::to_string(height), std::to_string(height + 1),
            std::to_string(height + 2), std::to_string(vtotal)});
    modes_.push_back(name);
  }
  // Adding a mode an output has already is an error: only once per output.
  const std::string added = output + "/" + name;
  if (std::find(modes_.begin(), modes_.end(), added) == modes_.end()) {
    xrandr({"--addmode", output, name});
    modes_.push_back(added);
  }
  std::vector<std::string> args = {"--output", output, "--mode", name};
  args.insert(args.end(), placement.begin(), placement.end());
  xrandr(args);
  // The dummy driver calls an output connected only while it is in use, and
  // says so at the next probe: a real monitor is connected before it is used.
  xrandr({"--query"});
}

void DummyXorg::kill() { server_->kill(); }

}  // namespace wrenmoor::e2e
