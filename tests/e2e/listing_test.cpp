// A parent learns the numbers a stage takes from the program itself:
// `--displays` and `--windows` list them, one JSON line each, as the desktop
// has them, or say on stderr alone that they cannot.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/desktop_session.h"
#include "support/outputs.h"
#include "support/stage_process.h"
#include "support/test_windows.h"
#include "support/xvfb.h"

namespace wrenmoor::e2e {
namespace {

struct Listed {
  ExitStatus status;
  std::vector<nlohmann::json> lines;
  std::vector<std::string> stderrLines;
};

Listed list(const char* query, const std::vector<std::string>& environment) {
  StageProcess program({query}, environment);
  program.closeStdin();
  Listed listed{program.waitExit(), {}, {}};
  while (const auto line = program.nextLine()) listed.lines.push_back(nlohmann::json::parse(*line, nullptr, false));
  listed.stderrLines = program.stderrLines();
  return listed;
}

void name(const XConnection& x, xcb_window_t window, const char* title) {
  xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(std::strlen(title)), title);
  static constexpr char CLASS[] = "listing\0Listing";
  xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof CLASS,
                      CLASS);
}

TEST(Listing, DisplaysAndWindowsAsTheDesktopHasThem) {
  Xvfb server({.geometry = "1024x768x24", .extraArgs = {}});
  const XConnection x = server.connect();
  DesktopSession session(server, x);
  session.startWindowManager(WindowManager::Openbox);
  TestWindows windows(x);
  const xcb_window_t managed = windows.window({100, 120, 300, 200}, 0x336699);
  name(x, managed, "Managed one");
  const auto frame = awaitFramed(x, managed, within(DEFAULT_WAIT));
  ASSERT_TRUE(frame) << session.messages();
  const xcb_window_t menu = windows.window({500, 300, 120, 90}, 0x993366, true);
  name(x, menu, "A menu");

  const Listed displays = list("--displays", server.environment());
  EXPECT_EQ(displays.status, ExitStatus::exited(0));
  ASSERT_EQ(displays.lines.size(), 1u);
  const ActiveOutput output = activeOutput(x);
  nlohmann::json display = displays.lines[0];
  EXPECT_FALSE(display.value("name", "").empty()) << display;
  display.erase("name");
  EXPECT_EQ(display, (nlohmann::json{
                         {"id", output.output}, {"x", 0}, {"y", 0}, {"width", 1024}, {"height", 768}, {"scale", 1.0}}));

  const Listed listed = list("--windows", server.environment());
  EXPECT_EQ(listed.status, ExitStatus::exited(0));
  EXPECT_TRUE(listed.stderrLines.empty());
  // Front to back: the menu, mapped last, over the managed window.
  std::vector<std::uint32_t> order;
  for (const auto& line : listed.lines) order.push_back(line.value("wid", 0u));
  ASSERT_GE(order.size(), 2u) << nlohmann::json(listed.lines).dump();
  EXPECT_EQ(order[0], menu);
  const auto of = [&listed](xcb_window_t wid) {
    for (const auto& line : listed.lines)
      if (line.value("wid", 0u) == wid) return line;
    return nlohmann::json();
  };
  const nlohmann::json shown = of(managed);
  EXPECT_EQ(shown.value("title", ""), "Managed one") << shown;
  EXPECT_EQ(shown.value("app", ""), "Listing");
  EXPECT_EQ(shown.value("pid", 0), getpid());
  EXPECT_FALSE(shown.value("above", true));
  // Where the window manager put its frame, decorations included.
  EXPECT_EQ(shown.value("x", 0), frame->x);
  EXPECT_EQ(shown.value("y", 0), frame->y);
  EXPECT_EQ(shown.value("width", 0), frame->width);
  EXPECT_EQ(shown.value("height", 0), frame->height);
  EXPECT_EQ(of(menu), (nlohmann::json{{"wid", menu},
                                      {"pid", getpid()},
                                      {"title", "A menu"},
                                      {"app", "Listing"},
                                      {"x", 500},
                                      {"y", 300},
                                      {"width", 120},
                                      {"height", 90},
                                      {"above", true}}));
}

// A display number no X server listens on, by path or abstract name: a server
// that is there and refuses the connection has libxcb write its reason to
// stderr, which is another case than no desktop at all.
std::string displayWithNoServer() {
  std::ifstream sockets("/proc/net/unix");
  const std::string listed((std::istreambuf_iterator<char>(sockets)), std::istreambuf_iterator<char>());
  for (int n = 4000;; ++n) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (listed.find(socket + "\n") == std::string::npos && !std::filesystem::exists(socket))
      return ":" + std::to_string(n);
  }
}

TEST(Listing, WithoutADesktopNothingOnStdoutAndOneLineOnStderr) {
  const std::string display = displayWithNoServer();
  for (const char* query : {"--displays", "--windows"}) {
    SCOPED_TRACE(query);
    const Listed listed = list(query, x11OnlyEnvironment(display));
    EXPECT_EQ(listed.status, ExitStatus::exited(3));
    EXPECT_TRUE(listed.lines.empty());
    EXPECT_EQ(listed.stderrLines.size(), 1u);
  }
}

}  // namespace
}  // namespace wrenmoor::e2e
