// What one repaint of the panel costs on a private Xvfb with a 1920 × 1080
// screen: the client's CPU time (drawing and sending) and the X server's (RENDER
// is software on Xvfb), read from /proc/<pid>/stat around batches of repaints,
// each repaint followed by a round trip so that the server has done its part.
// The panel is the real one, mapped without a compositing manager, so every
// frame also paints the copy of the screen beneath it.
//
// usage: panel_repaint_bench [batches [repaints-per-batch]]   (default 15 × 20)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/layer_tree.h"
#include "platform/x11/atoms.h"
#include "platform/x11/connection.h"
#include "platform/x11/event_listeners.h"
#include "platform/x11/extensions.h"
#include "platform/x11/panel.h"
#include "process_cpu.h"
#include "stage/simulated_picture.h"
#include "stage/stage_layers.h"
#include "stage/tunables.h"
#include "support/child.h"
#include "support/deadline.h"
#include "support/unique_fd.h"

namespace wrenmoor {
namespace {

constexpr int W = 1920;
constexpr int H = 1080;

// Thrown, not exited on, so that the private server is always ended.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// A queue whose clock stands still and whose tasks never run: the bench calls
// the repaints itself, all at one moment of the animation.
class StillQueue final : public MainQueue {
 public:
  TimePoint now() const override { return now_; }
  void advance(Seconds by) { now_ += by; }
  void post(std::function<void()>) override {}
  Cancellable postAfter(Seconds, std::function<void()>) override { return Cancellable(std::make_shared<bool>(true)); }
  Cancellable repeat(Seconds, Seconds, std::function<void()>) override {
    return Cancellable(std::make_shared<bool>(true));
  }
  Cancellable watchReadable(int, std::function<void()>) override { return Cancellable(std::make_shared<bool>(true)); }
  bool isMainThread() const override { return true; }

 private:
  TimePoint now_{Seconds{1000}};
};

// The stage's layers as the stage builds them, revealed with a full-size
// simulated frame and the arrow shown.
struct RevealedStage {
  explicit RevealedStage(const Clock& clock) : staged(clock, {W, H}, 1) {
    LayerTree::Transaction reveal(layers);
    reveal.setDisableActions(true);
    picture.setContents(drawSimulatedPicture(W, H));
    picture.setOpacity(static_cast<float>(NIGHT_ALPHA));
    ptr.setPosition({700, 400});
    ptr.setHidden(false);
  }

  // Sends the picture towards `width` wide (same aspect, centred) and fades the
  // dimming in, as the placement does.
  void place(double width) {
    const double height = width * H / W;
    {
      LayerTree::Transaction move(layers);
      move.setAnimationDuration(MOVE_S);
      move.setTimingCurve(MOVE_CURVE);
      picture.setFrame({(W - width) / 2, (H - height) / 2, width, height});
    }
    LayerTree::Transaction fade(layers);
    fade.setAnimationDuration(FADE_S);
    night.setOpacity(1);
  }

  StageLayers staged;
  LayerTree& layers = staged.tree;
  Layer& root = staged.root;
  Layer& night = staged.night;
  Layer& picture = staged.picture;
  ShapeLayer& ptr = staged.ptr;
};

double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A private Xvfb, started here so that its pid is known; ended with SIGTERM,
// so that it removes its socket.
struct PrivateServer {
  PrivateServer(e2e::Child child, std::string name) : process(std::move(child)), display(std::move(name)) {}
  ~PrivateServer() {
    process.signal(SIGTERM);
    if (!process.waitUntil(e2e::within(std::chrono::seconds(5)))) process.kill();
  }
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  e2e::Child process;
  std::string display;
};

std::unique_ptr<PrivateServer> startServer(const std::string& geometry) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) fail("pipe2 failed");
  e2e::UniqueFd numberRead(ends[0]);
  e2e::UniqueFd numberWrite(ends[1]);
  const e2e::UniqueFd quiet(open("/dev/null", O_WRONLY | O_CLOEXEC));
  const e2e::FdPlacement descriptors[] = {{numberWrite.get(), 3}, {quiet.get(), 1}, {quiet.get(), 2}};
  auto server = std::make_unique<PrivateServer>(
      e2e::Child::spawn({"Xvfb", "-displayfd", "3", "-screen", "0", geometry, "-nolisten", "tcp", "-noreset"},
                        e2e::environmentWith("DISPLAY", std::nullopt), descriptors),
      "");
  numberWrite.reset();
  std::string number;
  const e2e::Deadline deadline = e2e::within(std::chrono::seconds(15));
  while (number.find('\n') == std::string::npos) {
    pollfd readable{numberRead.get(), POLLIN, 0};
    if (poll(&readable, 1, e2e::pollTimeout(deadline)) <= 0) fail("Xvfb did not report its display");
    char buffer[32];
    const ssize_t n = read(numberRead.get(), buffer, sizeof buffer);
    if (n <= 0) fail("Xvfb ended before it reported its display");
    number.append(buffer, static_cast<std::size_t>(n));
  }
  server->display = ":" + number.substr(0, number.find('\n'));
  return server;
}

void sync(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Figures {
  double clientMs, serverMs, totalMs, wallMs;
};

Figures measure(x11::X11Panel& panel, xcb_connection_t* c, pid_t server, int batches, int perBatch) {
  for (int i = 0; i < 5; ++i) {  // caches warm, the picture uploaded
    panel.repaintNow();
    sync(c);
  }
  std::vector<double> client, serverMs, total, wall;
  for (int b = 0; b < batches; ++b) {
    const double c0 = processCpuMs();
    const double s0 = bench::cpuMs(server);
    timespec w0{};
    clock_gettime(CLOCK_MONOTONIC, &w0);
    for (int i = 0; i < perBatch; ++i) {
      panel.repaintNow();
      sync(c);
    }
    timespec w1{};
    clock_gettime(CLOCK_MONOTONIC, &w1);
    const double clientMs = (processCpuMs() - c0) / perBatch;
    const double sMs = (bench::cpuMs(server) - s0) / perBatch;
    client.push_back(clientMs);
    serverMs.push_back(sMs);
    total.push_back(clientMs + sMs);
    wall.push_back(
        (static_cast<double>(w1.tv_sec - w0.tv_sec) * 1e3 + static_cast<double>(w1.tv_nsec - w0.tv_nsec) / 1e6) /
        perBatch);
  }
  return {median(client), median(serverMs), median(total), median(wall)};
}

void run(int batches, int perBatch) {
  const auto server = startServer("1920x1080x24");
  setenv("DISPLAY", server->display.c_str(), 1);
  const auto connection = x11::Connection::open();
  if (!connection) fail("cannot connect to " + server->display);
  // XFixes answers nothing before its version is agreed.
  if (!x11::Extensions::negotiate(*connection)) fail("the server lacks an extension the panel needs");
  const auto atoms = x11::Atoms::intern(*connection);
  if (!atoms) fail("cannot intern the atoms");

  std::printf("Xvfb %s (1920x1080x24), no compositing manager; %d batches of %d repaints, medians per repaint\n\n",
              server->display.c_str(), batches, perBatch);
  std::printf("%-46s %9s %9s %9s %9s\n", "", "client", "server", "sum", "wall");

  // Which layers a case leaves out, to see where the time of a frame goes.
  enum Hidden : unsigned { NONE = 0, NIGHT = 1, PICTURE = 2, POINTER = 4, ALL = 8 };
  struct Case {
    const char* name;
    double towards;  // picture width the move heads for
    Seconds at;      // after the move began
    unsigned hidden;
  };
  const Case cases[] = {
      {"a third into the move towards 1440 wide", 1440, MOVE_S / 3, NONE},
      {"a third into the move towards 960 wide", 960, MOVE_S / 3, NONE},
      {"a third into the move towards 480 wide", 480, MOVE_S / 3, NONE},
      {"settled at 960 wide (an exposure)", 960, MOVE_S * 2, NONE},
      {"  towards 1440, without the picture", 1440, MOVE_S / 3, PICTURE},
      {"  towards 1440, without the dimming", 1440, MOVE_S / 3, NIGHT},
      {"  towards 1440, without the arrow", 1440, MOVE_S / 3, POINTER},
      {"  the copy of the screen alone", 1440, MOVE_S / 3, ALL},
  };
  for (const Case& c : cases) {
    StillQueue queue;
    RevealedStage stage(queue);
    x11::EventListeners events;
    x11::PendingReplies replies(connection->get());
    auto panel =
        x11::X11Panel::create(*connection, *atoms, queue, events, replies, {{0, 0, W, H}, {1, H}},
                              {.frame = {0, 0, W, H}, .level = 0, .title = "bench", .ignoresMouseEvents = true});
    if (!panel) fail("cannot create the panel");
    panel->host(stage.root);
    stage.place(c.towards);
    queue.advance(c.at);
    stage.night.setHidden((c.hidden & NIGHT) != 0);
    stage.picture.setHidden((c.hidden & PICTURE) != 0);
    stage.ptr.setHidden((c.hidden & POINTER) != 0);
    stage.root.setHidden((c.hidden & ALL) != 0);
    panel->orderFront();
    const Figures f = measure(*panel, connection->get(), server->process.pid(), batches, perBatch);
    std::printf("%-46s %6.2f ms %6.2f ms %6.2f ms %6.2f ms\n", c.name, f.clientMs, f.serverMs, f.totalMs, f.wallMs);
    panel->orderOut();
    panel.reset();
    sync(connection->get());
  }
}

}  // namespace
}  // namespace wrenmoor

int main(int argc, char** argv) {
  const int batches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const int perBatch = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  try {
    wrenmoor::run(batches, perBatch);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "panel_repaint_bench: %s\n", error.what());
    return 1;
  }
}
