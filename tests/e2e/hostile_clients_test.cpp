// Other clients of the X server that work against the stage, on purpose or
// not: a named window nested far deeper than any toolkit nests one, taken from
// one application's window into another's over and over while frames are
// read, and the menus and tooltips of a client left out. Not one pixel of a
// named window may reach a frame, a "layers" shot or the panel on the screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/outputs.h"
#include "support/scratch_dir.h"
#include "support/screen_image.h"
#include "support/stage_process.h"
#include "support/test_windows.h"
#include "support/xvfb.h"

namespace wrenmoor::e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t BACKGROUND = 0x008080;
constexpr std::uint32_t MAGENTA = 0xff00ff;
constexpr std::uint32_t BLUE = 0x0000ff;
constexpr std::uint32_t ORANGE = 0xff8000;
constexpr std::uint32_t YELLOW = 0xffff00;
constexpr xcb_rectangle_t PICTURE{200, 150, 400, 300};

std::string stageExcluding(xcb_window_t window) {
  return R"({"t":"stage","pic":{"x":200,"y":150,"width":400,"height":300},"exclude":[)" + std::to_string(window) + "]}";
}

// A mapped child of `parent` on `x`, filled with `colour`, named `id` when given.
xcb_window_t child(const XConnection& x, xcb_window_t parent, xcb_rectangle_t r, std::uint32_t colour,
                   xcb_window_t id = XCB_NONE) {
  xcb_connection_t* c = x.get();
  const xcb_window_t w = id != XCB_NONE ? id : xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, parent, r.x, r.y, r.width, r.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, &colour);
  xcb_map_window(c, w);
  return w;
}

// The program as the test's child, playing `stage`.
struct Playing {
  Playing(const Xvfb& server, const XConnection& x, const std::string& stage)
      : process({std::to_string(activeOutput(x).output), std::to_string(getpid())}, server.environment()) {
    expectEvent(process, "ready");
    process.send(stage);
    playing = expectEvent(process, "playing");
  }
  StageProcess process;
  nlohmann::json playing;
};

// No pixel of the named window in a "frame" shot, in a "layers" shot, or in
// the picture on the screen; `what` names the PNGs a failure saves.
void expectNoneShows(const XConnection& x, StageProcess& stage, const ScratchDir& dir, const std::string& what) {
  for (const char* kind : {"frame", "layers"}) {
    nlohmann::json answer;
    const auto shot = takeShot(stage, dir, kind, &answer);
    ASSERT_TRUE(shot.has_value()) << kind << ": " << answer;
    EXPECT_EQ(countOf(*shot, MAGENTA), 0) << kind << ": " << savePng(*shot, what + "-" + kind);
  }
  const Image screen = grabRoot(x, PICTURE);
  EXPECT_EQ(countOf(screen, MAGENTA), 0) << savePng(screen, what + "-screen");
}

// A named window 300 levels down inside a plain window: the window that holds
// it is left out from the first frame on, and "playing" counts it.
TEST(HostileClients, ANamedWindowThreeHundredLevelsDeepNeverShows) {
  Xvfb server({.geometry = "800x600x24", .extraArgs = {}});
  const XConnection x = server.connect();
  TestWindows desktop(x, BACKGROUND);
  const xcb_window_t outer = desktop.window({250, 200, 300, 200}, BLUE);
  xcb_window_t holder = outer;
  for (int level = 0; level < 299; ++level) holder = child(x, holder, {0, 0, 300, 200}, BLUE);
  const xcb_window_t secret = child(x, holder, {20, 20, 200, 150}, MAGENTA);
  sync(x);

  Playing stage(server, x, stageExcluding(secret));
  EXPECT_EQ(stage.playing.value("excluded", 0), 2) << "the panel and the named window: " << stage.playing;
  const ScratchDir dir;
  ASSERT_NO_FATAL_FAILURE(expectNoneShows(x, stage.process, dir, "deep"));
  nlohmann::json answer;
  ASSERT_TRUE(takeShot(stage.process, dir, "frame", &answer).has_value()) << answer;
  EXPECT_NE(answer["excluded"].dump().find(std::to_string(secret)), std::string::npos)
      << "the frame says it left the named window out: " << answer;
}

// Another client takes the named window from one application's window into
// another's and back every 5 ms while the parent asks for frames back to
// back: the server draws it in its new place before the program can read
// that it moved, and no frame may be composed from the old reading.
TEST(HostileClients, ANamedWindowMovedToAndFroNeverShowsInAFrame) {
  Xvfb server({.geometry = "800x600x24", .extraArgs = {}});
  const XConnection x = server.connect();
  TestWindows desktop(x, BACKGROUND);
  const xcb_window_t first = desktop.window({100, 100, 260, 200}, BLUE);
  const xcb_window_t second = desktop.window({440, 250, 260, 200}, ORANGE);
  const xcb_window_t secret = child(x, first, {20, 20, 200, 150}, MAGENTA);
  sync(x);
  Playing stage(server, x, stageExcluding(secret));

  std::atomic<bool> done = false;
  std::thread mover([&server, &done, first, second, secret] {
    const XConnection other = server.connect();
    bool inFirst = true;
    while (!done) {
      inFirst = !inFirst;
      xcb_reparent_window(other.get(), secret, inFirst ? first : second, 20, 20);
      sync(other);
      std::this_thread::sleep_for(5ms);
    }
  });
  const ScratchDir dir;
  int frames = 0;
  int shown = 0;
  int screens = 0;
  const auto end = std::chrono::steady_clock::now() + 4s;
  while (std::chrono::steady_clock::now() < end) {
    nlohmann::json answer;
    const auto frame = takeShot(stage.process, dir, "frame", &answer);
    if (!frame) {
      ADD_FAILURE() << answer;
      break;
    }
    ++frames;
    if (countOf(*frame, MAGENTA) > 0 && shown++ == 0) savePng(*frame, "moved-frame");
    if (frames % 10 == 0) {
      const Image screen = grabRoot(x, PICTURE);
      ++screens;
      if (countOf(screen, MAGENTA) > 0 && shown++ == 0) savePng(screen, "moved-screen");
    }
  }
  done = true;
  mover.join();
  EXPECT_EQ(shown, 0) << "frames and screens showing the named window, of " << frames << " frames and " << screens
                      << " screens";
  EXPECT_GT(frames, 50) << "too few frames were read to tell";
}

// Windows made by a process of its own, as another application's are: the
// program leaves out the windows its own parent (the test) puts at its level,
// so a test's own menus would stay out whatever the rule for popups.
class ForeignClient {
 public:
  // Forks (before the test starts any thread), connects to `server` and
  // runs `make`, whose window ids come back; the process then waits until
  // the object goes.
  ForeignClient(const Xvfb& server, const std::function<std::vector<xcb_window_t>(const XConnection&)>& make) {
    int ids[2];
    int hold[2];
    if (pipe2(ids, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(ids[0]);
      ::close(hold[1]);
      const XConnection x = server.connect();
      const std::vector<xcb_window_t> made = make(x);
      sync(x);
      const auto bytes = static_cast<ssize_t>(made.size() * sizeof(xcb_window_t));
      if (::write(ids[1], made.data(), static_cast<std::size_t>(bytes)) != bytes) _exit(1);
      ::close(ids[1]);
      char nothing = 0;
      while (::read(hold[0], &nothing, 1) > 0) {
      }
      _exit(0);
    }
    ::close(ids[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    xcb_window_t id = 0;
    while (::read(ids[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id)) windows_.push_back(id);
    ::close(ids[0]);
  }
  ~ForeignClient() {
    ::close(hold_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ForeignClient(const ForeignClient&) = delete;
  ForeignClient& operator=(const ForeignClient&) = delete;

  const std::vector<xcb_window_t>& windows() const { return windows_; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  std::vector<xcb_window_t> windows_;
};

// A named application's tooltip (an override-redirect window of the same X
// client, naming no other window) and its menu, with a submenu of another
// client's that names the menu transient for it, stay out of the picture with
// it; another client's menu shows.
TEST(HostileClients, ALeftOutClientsPopupsStayOutWithIt) {
  Xvfb server({.geometry = "800x600x24", .extraArgs = {}});
  const ForeignClient app(server, [](const XConnection& x) {
    TestWindows windows(x);
    const xcb_window_t named = windows.window({60, 60, 200, 140}, BLUE);
    const xcb_window_t tooltip = windows.window({300, 80, 120, 40}, MAGENTA, true);
    const xcb_window_t menu = windows.window({300, 200, 120, 160}, MAGENTA, true);
    return std::vector<xcb_window_t>{named, tooltip, menu};
  });
  ASSERT_EQ(app.windows().size(), 3u);
  const xcb_window_t menu = app.windows()[2];
  const ForeignClient other(server, [menu](const XConnection& x) {
    TestWindows windows(x);
    const xcb_window_t submenu = windows.window({430, 220, 120, 100}, MAGENTA, true);
    xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, submenu, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                        &menu);
    const xcb_window_t unrelated = windows.window({600, 450, 120, 80}, YELLOW, true);
    return std::vector<xcb_window_t>{submenu, unrelated};
  });
  ASSERT_EQ(other.windows().size(), 2u);
  const XConnection x = server.connect();
  TestWindows desktop(x, BACKGROUND);

  Playing stage(server, x, stageExcluding(app.windows()[0]));
  EXPECT_EQ(stage.playing.value("excluded", 0), 5) << "the panel, the window, its tooltip, menu and submenu";
  const ScratchDir dir;
  ASSERT_NO_FATAL_FAILURE(expectNoneShows(x, stage.process, dir, "popups"));
  nlohmann::json answer;
  const auto frame = takeShot(stage.process, dir, "frame", &answer);
  ASSERT_TRUE(frame.has_value()) << answer;
  EXPECT_EQ(countOf(*frame, BLUE), 0) << savePng(*frame, "popups-named");
  EXPECT_GT(countOf(*frame, YELLOW), 0) << "another client's menu shows: " << savePng(*frame, "popups-other");
  EXPECT_EQ(answer["excluded"].size(), 5u) << answer;
}

}  // namespace
}  // namespace wrenmoor::e2e
