// What mirroring the screen costs, on private Xvfb servers, beside ffmpeg's
// x11grab capturing the same screen at 60 frames a second:
//
//   1. CPU time per frame (the capturing process + the X server, from
//      /proc/<pid>/stat) while a 200 × 200 window changes colour 60 times a
//      second, at 1280 × 800 and 1920 × 1080, with "pic" the whole display and
//      a quarter of it (half as wide, half as high, centred). The program's
//      frames are counted by "frame" shots before and after; ffmpeg's from the
//      frame= figures of its progress lines. Runs alternate between the three.
//      The same with --hidden (the panel never shown) tells the capture's
//      share from the panel's.
//   2. A still screen while playing: CPU as a share of one core, and frames.
//   3. Latency from a window's change of colour to the panel's pixels: the
//      root window's pixels where the mirror of that window shows are read
//      until the new colour appears.
//   4. "stage" to "playing" on fresh processes, and VmRSS while playing.
//
// usage: capture_bench [runs]   (default 3; the whole run takes under 3 minutes)
//
//        capture_bench scenes [runs [binary...]]
//   CPU per frame (program + Xvfb) against x11grab's in the same runs, over a
//   table of scenes: a large window repainting at 60 Hz with the picture the
//   whole display or half of it, at 1280 × 800 and 3840 × 2160; a small one
//   on a still screen, alone, among 500 still windows, and beside one still
//   window the parent names (so that each drawing holds the server). Each binary given
//   (by default the one built beside this bench) is measured with x11grab in
//   every run, the binaries' order turning from run to run; medians and ratios.
//   Beside them, in the same runs, a bare mirror (bare_mirror.h): the least a
//   client drawing on damage can cost, so that what is the program's own
//   shows apart from what the machine's wake-ups cost.
//
//        capture_bench hold <scene> [seconds [binary]]
//   Keeps one scene of that table (counted from 0) playing, and prints the
//   pids of Xvfb and the program, for a profiler, then the frames made while
//   it was held (bench/instructions_per_frame runs it under callgrind).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bare_mirror.h"
#include "process_cpu.h"
#include "support/animator.h"
#include "support/child.h"
#include "support/deadline.h"
#include "support/outputs.h"
#include "support/stage_process.h"
#include "support/unique_fd.h"
#include "support/xvfb.h"

namespace {

using namespace wrenmoor;
using namespace std::chrono_literals;
using Millis = std::chrono::duration<double, std::milli>;

constexpr int SQUARE = 200;     // the animated window's side
constexpr int SQUARE_AT = 100;  // its left and top edges on the root
constexpr int SQUARE_CENTRE = SQUARE_AT + SQUARE / 2;
constexpr auto WINDOW = 2500ms;   // one measurement of capture under animation
constexpr auto STILL = 10s;       // the still-screen measurement
constexpr auto SETTLED = 1200ms;  // after "playing": the picture's move is over
constexpr auto FFMPEG_WARM_UP = 1500ms;
constexpr int LATENCY_CHANGES = 30;
constexpr int STARTUP_RUNS = 10;

// Thrown, not exited on, so that the private servers and every child are ended.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Time the thread whose /proc folder is `task` has run, in nanoseconds, from
// the scheduler's counts: finer than the clock ticks of /proc/<pid>/stat for
// small figures. 0 for a thread gone meanwhile.
double taskRunNs(const std::filesystem::path& task) {
  std::ifstream file(task / "schedstat");
  double run = 0;
  return file >> run ? run : 0;
}

// The same for every thread of `pid`.
double runNs(pid_t pid) {
  double ns = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
    ns += taskRunNs(task.path());
  return ns;
}

double residentMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return static_cast<double>(std::strtol(line.c_str() + 6, nullptr, 10)) / 1024;
  fail("no VmRSS for " + std::to_string(pid));
}

// A private Xvfb, started here so that its pid is known; ended with SIGTERM,
// so that it removes its socket.
class Server {
 public:
  Server(int width, int height) : width_(width), height_(height) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) fail("pipe2 failed");
    e2e::UniqueFd numberRead(ends[0]);
    e2e::UniqueFd numberWrite(ends[1]);
    const e2e::UniqueFd quiet(open("/dev/null", O_WRONLY | O_CLOEXEC));
    const e2e::FdPlacement descriptors[] = {{numberWrite.get(), 3}, {quiet.get(), 1}, {quiet.get(), 2}};
    const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
    process_.emplace(
        e2e::Child::spawn({"Xvfb", "-displayfd", "3", "-screen", "0", geometry, "-nolisten", "tcp", "-noreset"},
                          e2e::environmentWith("DISPLAY", std::nullopt), descriptors));
    numberWrite.reset();
    std::string number;
    const e2e::Deadline deadline = e2e::within(15s);
    while (number.find('\n') == std::string::npos) {
      pollfd readable{numberRead.get(), POLLIN, 0};
      if (poll(&readable, 1, e2e::pollTimeout(deadline)) <= 0) fail("Xvfb did not report its display");
      char buffer[32];
      const ssize_t n = read(numberRead.get(), buffer, sizeof buffer);
      if (n <= 0) fail("Xvfb ended before it reported its display");
      number.append(buffer, static_cast<std::size_t>(n));
    }
    display_ = ":" + number.substr(0, number.find('\n'));
    output_ = e2e::activeOutput(e2e::XConnection(display_)).output;
  }
  ~Server() {
    process_->signal(SIGTERM);
    if (!process_->waitUntil(e2e::within(5s))) process_->kill();
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  pid_t pid() const { return process_->pid(); }
  const std::string& display() const { return display_; }
  std::vector<std::string> environment() const { return e2e::x11OnlyEnvironment(display_); }
  std::uint32_t output() const { return output_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_, height_;
  std::optional<e2e::Child> process_;
  std::string display_;
  std::uint32_t output_ = 0;
};

std::string picJson(int x, int y, int width, int height) {
  return R"({"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) + R"(,"width":)" + std::to_string(width) +
         R"(,"height":)" + std::to_string(height) + "}";
}

struct Pic {
  const char* name;
  int x, y, width, height;
};

Pic fullOf(const Server& s) { return {"pic full", 0, 0, s.width(), s.height()}; }
Pic quarterOf(const Server& s) { return {"pic quarter", s.width() / 4, s.height() / 4, s.width() / 2, s.height() / 2}; }

// The next event named `name`, others skipped; nothing at the deadline or the end of stdout.
std::optional<nlohmann::json> awaitEvent(e2e::StageProcess& stage, const std::string& name,
                                         e2e::Deadline deadline = e2e::within(10s)) {
  while (auto event = stage.nextEvent(deadline)) {
    const std::string e = event->value("e", "");
    if (e == name) return event;
    if (e == "failed") fail("the program failed: " + event->dump());
  }
  return std::nullopt;
}

// The program (`binary`, or the one built here) started on `server`, staged
// at `pic` and playing.
struct Playing {
  Playing(const Server& server, const Pic& pic, bool hidden = false,
          const std::optional<std::string>& binary = std::nullopt, const std::vector<xcb_window_t>& exclude = {})
      : stage(hidden ? std::vector<std::string>{std::to_string(server.output()), std::to_string(getpid()), "--hidden"}
                     : std::vector<std::string>{std::to_string(server.output()), std::to_string(getpid())},
              server.environment(), e2e::StageProcess::Stderr::Kept, binary) {
    if (!awaitEvent(stage, "ready")) fail("the program did not say \"ready\"");
    const auto start = e2e::Clock::now();
    std::string named;
    for (xcb_window_t id : exclude) named += (named.empty() ? "" : ",") + std::to_string(id);
    if (!stage.send(R"({"t":"stage","pic":)" + picJson(pic.x, pic.y, pic.width, pic.height) + R"(,"exclude":[)" +
                    named + "]}"))
      fail("the program stopped reading");
    try {
      if (!awaitEvent(stage, "playing")) fail("the program did not say \"playing\"");
    } catch (const std::runtime_error& error) {
      std::string why = error.what();
      for (const std::string& line : stage.stderrLines()) why += "\n  " + line;
      fail(why);
    }
    toPlayingMs = Millis(e2e::Clock::now() - start).count();
  }
  ~Playing() {
    stage.closeStdin();
    stage.waitExit();
  }

  // Frames the stage has taken in so far, read with a "frame" shot.
  double frames() {
    const std::string path = "/tmp/wrenmoor-capture-bench-" + std::to_string(getpid()) + ".png";
    if (!stage.send(R"({"t":"shot","what":"frame","path":")" + path + R"("})")) fail("the program stopped reading");
    const auto answer = awaitEvent(stage, "shot");
    std::remove(path.c_str());
    if (!answer || !answer->value("ok", false)) fail("the frame shot failed");
    return answer->value("frames", 0.0);
  }

  e2e::StageProcess stage;
  double toPlayingMs = 0;
};

struct Load {
  double cpuMs = 0;     // the capturing process and the server
  double serverMs = 0;  // the server's part
  double frames = 0;
  double seconds = 0;
  double rssMiB = 0;  // of the capturing process, at the end
  double runMs = 0;   // the same CPU time from the scheduler's nanosecond counts
  double serverRunMs = 0;

  double runShare() const { return seconds > 0 ? runMs / (seconds * 1e3) * 100 : 0; }

  double perFrame() const { return frames > 0 ? cpuMs / frames : 0; }
  double runPerFrame() const { return frames > 0 ? runMs / frames : 0; }
  double serverRunPerFrame() const { return frames > 0 ? serverRunMs / frames : 0; }
  double serverPerFrame() const { return frames > 0 ? serverMs / frames : 0; }
  double fps() const { return seconds > 0 ? frames / seconds : 0; }
  double coreShare() const { return seconds > 0 ? cpuMs / (seconds * 1e3) * 100 : 0; }
};

// CPU of `capturer` and the server over `span`, with the frames `framesNow`
// counts: the same bracket for the program and for ffmpeg.
Load measureWhile(pid_t capturer, const Server& server, std::chrono::milliseconds span,
                  const std::function<double()>& framesNow) {
  const double f0 = framesNow();
  const double s0 = bench::cpuMs(server.pid());
  const double c0 = bench::cpuMs(capturer) + s0;
  const double m0 = runNs(server.pid());
  const double n0 = runNs(capturer) + m0;
  const auto t0 = e2e::Clock::now();
  std::this_thread::sleep_for(span);
  const double s1 = bench::cpuMs(server.pid());
  const double c1 = bench::cpuMs(capturer) + s1;
  const double m1 = runNs(server.pid());
  const double n1 = runNs(capturer) + m1;
  const auto t1 = e2e::Clock::now();
  const double rss = residentMiB(capturer);
  const double f1 = framesNow();
  return {c1 - c0, s1 - s0,         f1 - f0,        std::chrono::duration<double>(t1 - t0).count(),
          rss,     (n1 - n0) / 1e6, (m1 - m0) / 1e6};
}

Load measureStage(const Server& server, const Pic& pic, std::chrono::milliseconds span, bool hidden = false,
                  const std::optional<std::string>& binary = std::nullopt,
                  const std::vector<xcb_window_t>& exclude = {}) {
  Playing playing(server, pic, hidden, binary, exclude);
  std::this_thread::sleep_for(SETTLED);
  return measureWhile(playing.stage.pid(), server, span, [&playing] { return playing.frames(); });
}

// The server alone with the scene's own clients, per frame of a 60 Hz
// animation: what any capture pays on top of.
double serverAlonePerFrame(const Server& server, std::chrono::milliseconds span) {
  const double n0 = runNs(server.pid());
  const auto t0 = e2e::Clock::now();
  std::this_thread::sleep_for(span);
  const double n1 = runNs(server.pid());
  const double seconds = std::chrono::duration<double>(e2e::Clock::now() - t0).count();
  return (n1 - n0) / 1e6 / (seconds * 60);
}

// The frame count of ffmpeg's last progress line in `text`.
double lastFrameCount(const std::string& text) {
  const auto at = text.rfind("frame=");
  if (at == std::string::npos) return 0;
  std::size_t i = at + 6;
  while (i < text.size() && text[i] == ' ') ++i;
  return std::strtod(text.c_str() + i, nullptr);
}

Load measureX11grab(const Server& server, std::chrono::milliseconds span) {
  const e2e::UniqueFd log = e2e::memoryFile("ffmpeg-stderr");
  const e2e::UniqueFd quiet(open("/dev/null", O_RDWR | O_CLOEXEC));
  const e2e::FdPlacement descriptors[] = {{quiet.get(), 0}, {quiet.get(), 1}, {log.get(), 2}};
  const std::string size = std::to_string(server.width()) + "x" + std::to_string(server.height());
  // Every grabbed frame is passed on as it is, none duplicated or dropped to keep a rate.
  e2e::Child ffmpeg = e2e::Child::spawn(
      {"ffmpeg", "-nostdin", "-hide_banner", "-stats_period", "0.1", "-f", "x11grab", "-framerate", "60", "-video_size",
       size, "-i", server.display(), "-fps_mode", "passthrough", "-f", "null", "-"},
      server.environment(), descriptors);
  std::this_thread::sleep_for(FFMPEG_WARM_UP);
  const Load load =
      measureWhile(ffmpeg.pid(), server, span, [&log] { return lastFrameCount(e2e::contentsOf(log.get())); });
  ffmpeg.signal(SIGINT);
  if (!ffmpeg.waitUntil(e2e::within(5s))) ffmpeg.kill();
  if (load.frames <= 0) fail("ffmpeg reported no frames: " + e2e::contentsOf(log.get()).substr(0, 2000));
  return load;
}

// The bare mirror of the animated window, drawn as `pic` places the screen.
Load measureBare(const Server& server, const bench::Animator& animator, const Pic& pic,
                 std::chrono::milliseconds span) {
  const double scale = static_cast<double>(pic.width) / server.width();
  bench::BareMirror bare(server.display(), animator.window(), scale,
                         {static_cast<std::int16_t>(pic.x), static_cast<std::int16_t>(pic.y)});
  std::this_thread::sleep_for(SETTLED);
  const std::filesystem::path thread = "/proc/self/task/" + std::to_string(bare.thread());
  const double f0 = static_cast<double>(bare.frames());
  const double b0 = taskRunNs(thread);
  const double m0 = runNs(server.pid());
  const auto t0 = e2e::Clock::now();
  std::this_thread::sleep_for(span);
  const double b1 = taskRunNs(thread);
  const double m1 = runNs(server.pid());
  const double f1 = static_cast<double>(bare.frames());
  Load load;
  load.frames = f1 - f0;
  load.seconds = std::chrono::duration<double>(e2e::Clock::now() - t0).count();
  load.runMs = (b1 - b0 + m1 - m0) / 1e6;
  load.serverRunMs = (m1 - m0) / 1e6;
  return load;
}

struct Rgb {
  int red, green, blue;
};

// The colour at the centre of a 4 × 4 block of the root at (x, y).
Rgb rootColour(xcb_connection_t* c, xcb_window_t root, int x, int y) {
  xcb_get_image_reply_t* image =
      xcb_get_image_reply(c,
                          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<std::int16_t>(x),
                                        static_cast<std::int16_t>(y), 4, 4, ~0u),
                          nullptr);
  if (image == nullptr) fail("cannot read the root's pixels");
  const std::uint8_t* data = xcb_get_image_data(image);
  // 32 bits a pixel, least significant byte first: blue, green, red, pad. The pixel at (1, 1).
  const std::uint8_t* p = data + static_cast<std::ptrdiff_t>(1 * 4 + 1) * 4;
  const Rgb colour{p[2], p[1], p[0]};
  std::free(image);
  return colour;
}

bool looksRed(const Rgb& c) { return c.red > 150 && c.red > c.blue + 80 && c.red > c.green + 80; }
bool looksBlue(const Rgb& c) { return c.blue > 150 && c.blue > c.red + 80 && c.blue > c.green + 80; }

// Milliseconds from a change of the window's colour until the panel shows it, per change.
std::vector<double> measureLatency(const Server& server, bench::Animator& animator) {
  animator.paint(0x0000ff);
  const Pic pic = quarterOf(server);
  Playing playing(server, pic);
  std::this_thread::sleep_for(SETTLED);
  // The mirror of the square's centre, in root pixels; the square itself lies under the dimming.
  const double scale = static_cast<double>(pic.width) / server.width();
  const int x = pic.x + static_cast<int>(SQUARE_CENTRE * scale) - 1;
  const int y = pic.y + static_cast<int>(SQUARE_CENTRE * scale) - 1;
  const e2e::XConnection reader(server.display());
  xcb_connection_t* c = reader.get();
  const xcb_window_t root = reader.screen().root;
  if (!looksBlue(rootColour(c, root, x, y))) fail("the mirror of the square is not where it was looked for");
  std::vector<double> ms;
  for (int i = 0; i < LATENCY_CHANGES + 3; ++i) {
    const bool toRed = i % 2 == 0;
    // Changes fall at varying points of the program's frame cadence.
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + (i * 7) % 23));
    const auto start = e2e::Clock::now();
    animator.paint(toRed ? 0xff0000 : 0x0000ff);
    for (;;) {
      const Rgb now = rootColour(c, root, x, y);
      if (toRed ? looksRed(now) : looksBlue(now)) break;
      if (e2e::Clock::now() - start > 2s) fail("the panel did not show the new colour within 2 s");
    }
    if (i >= 3) ms.push_back(Millis(e2e::Clock::now() - start).count());
  }
  return ms;
}

struct SizeFigures {
  int width, height;
  std::vector<double> fullPerFrame, quarterPerFrame, grabPerFrame;
  std::vector<double> fullServer, quarterServer, grabServer;
  std::vector<double> hiddenPerFrame, hiddenServer;
  std::vector<double> fullFps, quarterFps, grabFps;
  std::vector<double> fullRss, grabRss;
};

void row(const char* what, double value, const char* unit) { std::printf("  %-58s %10.3f %s\n", what, value, unit); }

void run(int runs) {
  const auto started = e2e::Clock::now();
  std::vector<SizeFigures> sizes;
  for (const auto& [w, h] : {std::pair{1280, 800}, std::pair{1920, 1080}}) {
    const Server server(w, h);
    bench::Animator animator(server.display(), {SQUARE_AT, SQUARE_AT, SQUARE, SQUARE});
    animator.start();
    SizeFigures f{w, h, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    for (int r = 0; r < runs; ++r) {
      std::fprintf(stderr, "capture_bench: %dx%d, run %d of %d\n", w, h, r + 1, runs);
      const Load full = measureStage(server, fullOf(server), WINDOW);
      const Load quarter = measureStage(server, quarterOf(server), WINDOW);
      const Load grab = measureX11grab(server, WINDOW);
      // The panel never shown: what the capture alone costs.
      const Load unshown = measureStage(server, fullOf(server), WINDOW, true);
      f.hiddenPerFrame.push_back(unshown.perFrame());
      f.hiddenServer.push_back(unshown.serverPerFrame());
      f.fullPerFrame.push_back(full.perFrame());
      f.quarterPerFrame.push_back(quarter.perFrame());
      f.grabPerFrame.push_back(grab.perFrame());
      f.fullServer.push_back(full.serverPerFrame());
      f.quarterServer.push_back(quarter.serverPerFrame());
      f.grabServer.push_back(grab.serverPerFrame());
      f.fullFps.push_back(full.fps());
      f.quarterFps.push_back(quarter.fps());
      f.grabFps.push_back(grab.fps());
      f.fullRss.push_back(full.rssMiB);
      f.grabRss.push_back(grab.rssMiB);
    }
    animator.stop();
    sizes.push_back(std::move(f));
  }

  // Still screen, latency and start-up at 1920 × 1080; latency also at 1280 × 800.
  std::vector<double> stillShare, stillRunShare, stillFrames, latency1080, latency800, toPlaying, rssPlaying;
  std::fprintf(stderr, "capture_bench: latency, still screen, start-up\n");
  {
    const Server server(1280, 800);
    bench::Animator animator(server.display(), {SQUARE_AT, SQUARE_AT, SQUARE, SQUARE});
    latency800 = measureLatency(server, animator);
  }
  {
    const Server server(1920, 1080);
    bench::Animator animator(server.display(), {SQUARE_AT, SQUARE_AT, SQUARE, SQUARE});
    const Load still =
        measureStage(server, fullOf(server), std::chrono::duration_cast<std::chrono::milliseconds>(STILL));
    stillShare.push_back(still.coreShare());
    stillRunShare.push_back(still.runShare());
    stillFrames.push_back(still.frames);
    latency1080 = measureLatency(server, animator);
    for (int i = 0; i < STARTUP_RUNS; ++i) {
      Playing playing(server, fullOf(server));
      toPlaying.push_back(playing.toPlayingMs);
      std::this_thread::sleep_for(300ms);
      rssPlaying.push_back(residentMiB(playing.stage.pid()));
    }
  }

  std::printf("capture_bench: %d runs per case, %.1f s windows, a 200x200 window changing colour at 60 Hz\n", runs,
              std::chrono::duration<double>(WINDOW).count());
  std::printf("CPU = capturing process + Xvfb, utime+stime from /proc/<pid>/stat; medians\n\n");
  for (const SizeFigures& f : sizes) {
    std::printf("%dx%d\n", f.width, f.height);
    row("wrenmoor-stage, pic full: CPU per frame", median(f.fullPerFrame), "ms");
    row("  of which Xvfb", median(f.fullServer), "ms");
    row("wrenmoor-stage, pic full: frames per second", median(f.fullFps), "");
    row("wrenmoor-stage, pic quarter: CPU per frame", median(f.quarterPerFrame), "ms");
    row("  of which Xvfb", median(f.quarterServer), "ms");
    row("wrenmoor-stage, pic quarter: frames per second", median(f.quarterFps), "");
    row("ffmpeg x11grab 60 fps: CPU per frame", median(f.grabPerFrame), "ms");
    row("  of which Xvfb", median(f.grabServer), "ms");
    row("ffmpeg x11grab 60 fps: frames per second", median(f.grabFps), "");
    row("wrenmoor-stage --hidden, pic full: CPU per frame", median(f.hiddenPerFrame), "ms");
    row("  of which Xvfb", median(f.hiddenServer), "ms");
    row("ratio pic full / x11grab (goal: at most 1.0)", median(f.fullPerFrame) / median(f.grabPerFrame), "");
    row("ratio pic quarter / x11grab (goal: at most 1.0)", median(f.quarterPerFrame) / median(f.grabPerFrame), "");
    row("ratio --hidden pic full / x11grab", median(f.hiddenPerFrame) / median(f.grabPerFrame), "");
    row("wrenmoor-stage VmRSS while playing, pic full", median(f.fullRss), "MiB");
    row("ffmpeg VmRSS while grabbing", median(f.grabRss), "MiB");
  }
  std::printf("1920x1080, still screen for %.0f s while playing (pic full)\n",
              std::chrono::duration<double>(STILL).count());
  row("CPU, share of one core (goal: at most 0.1)", median(stillShare), "%");
  row("  the same from the scheduler's nanosecond counts", median(stillRunShare), "%");
  row("frames delivered (goal: 0)", median(stillFrames), "");
  std::printf("window change to the panel's pixels (pic quarter), %d changes\n", LATENCY_CHANGES);
  row("1280x800: median latency", median(latency800), "ms");
  row("1280x800: slowest", *std::max_element(latency800.begin(), latency800.end()), "ms");
  row("1920x1080: median latency", median(latency1080), "ms");
  row("1920x1080: slowest", *std::max_element(latency1080.begin(), latency1080.end()), "ms");
  std::printf("1920x1080, %d fresh processes, pic full\n", STARTUP_RUNS);
  row("\"stage\" to \"playing\"", median(toPlaying), "ms");
  row("VmRSS while playing (still screen)", median(rssPlaying), "MiB");
  std::printf("\nwhole run: %.0f s\n", std::chrono::duration<double>(e2e::Clock::now() - started).count());
}

struct Scene {
  const char* name;
  int width, height;         // the screen
  xcb_rectangle_t animated;  // repainted at 60 Hz
  int stillWindows;          // mapped around it, never repainted
  bool halfPic;              // the picture half as wide and high, centred; else the whole display
  bool namesOne = false;     // the parent names one of the still windows: every drawing holds the server
};

// Still windows on a connection of their own, spread over the screen.
class StillWindows {
 public:
  StillWindows(const Server& server, int count) : x_(server.display()) {
    xcb_connection_t* c = x_.get();
    for (int i = 0; i < count; ++i) {
      const xcb_window_t w = xcb_generate_id(c);
      const std::uint32_t colour = 0x203040u + 0x010101u * static_cast<std::uint32_t>(i % 64);
      xcb_create_window(c, XCB_COPY_FROM_PARENT, w, x_.screen().root,
                        static_cast<std::int16_t>((i * 37) % (server.width() - 60)),
                        static_cast<std::int16_t>((i * 53) % (server.height() - 40)), 60, 40, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, &colour);
      xcb_map_window(c, w);
      ids_.push_back(w);
    }
    e2e::sync(x_);
  }
  const std::vector<xcb_window_t>& ids() const { return ids_; }

 private:
  e2e::XConnection x_;
  std::vector<xcb_window_t> ids_;
};

const Scene SCENES[] = {
    {"large window, pic full", 1280, 800, {40, 50, 1200, 700}, 0, false},
    {"large window, pic half", 1280, 800, {40, 50, 1200, 700}, 0, true},
    {"96x96 window, pic full", 1280, 800, {600, 400, 96, 96}, 0, false},
    {"96x96 window among 500 still ones, pic full", 1280, 800, {600, 400, 96, 96}, 500, false},
    {"96x96 window, one still window named, pic full", 1280, 800, {600, 400, 96, 96}, 1, false, true},
    {"3840x2160, large window, pic full", 3840, 2160, {40, 50, 1200, 700}, 0, false},
};

// One scene kept playing, its pids on stdout, for a profiler to attach to.
void holdScene(std::size_t index, int seconds, const std::optional<std::string>& binary) {
  if (index >= std::size(SCENES)) fail("no scene " + std::to_string(index));
  const Scene& scene = SCENES[index];
  const Server server(scene.width, scene.height);
  const StillWindows still(server, scene.stillWindows);
  bench::Animator animator(server.display(), scene.animated);
  animator.start();
  const std::vector<xcb_window_t> named =
      scene.namesOne ? std::vector<xcb_window_t>{still.ids().front()} : std::vector<xcb_window_t>{};
  Playing playing(server, scene.halfPic ? quarterOf(server) : fullOf(server), false, binary, named);
  std::printf("%s: Xvfb %d, wrenmoor-stage %d\n", scene.name, static_cast<int>(server.pid()),
              static_cast<int>(playing.stage.pid()));
  std::fflush(stdout);
  const double before = playing.frames();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  std::printf("frames while held: %.0f\n", playing.frames() - before);
  animator.stop();
}

void runScenes(int runs, const std::vector<std::optional<std::string>>& binaries) {
  std::printf(
      "capture_bench scenes: %d runs, %.1f s windows; CPU = capturing process + Xvfb, from the scheduler's "
      "nanosecond counts; medians\n",
      runs, std::chrono::duration<double>(WINDOW).count());
  for (const Scene& scene : SCENES) {
    const Server server(scene.width, scene.height);
    // Above the still windows, as a window in use would be.
    const StillWindows still(server, scene.stillWindows);
    bench::Animator animator(server.display(), scene.animated);
    animator.start();
    const Pic pic = scene.halfPic ? quarterOf(server) : fullOf(server);
    const std::vector<xcb_window_t> named =
        scene.namesOne ? std::vector<xcb_window_t>{still.ids().front()} : std::vector<xcb_window_t>{};
    std::vector<std::vector<double>> perFrame(binaries.size()), serverShare(binaries.size()), fps(binaries.size());
    std::vector<double> grabPerFrame, grabFps, alone, barePerFrame, bareServer, bareFps;
    for (int r = 0; r < runs; ++r) {
      std::fprintf(stderr, "capture_bench: %s, run %d of %d\n", scene.name, r + 1, runs);
      alone.push_back(serverAlonePerFrame(server, WINDOW));
      // Whoever goes first in a run measures differently (the server's state
      // after the one before): the order turns with each run.
      for (std::size_t turn = 0; turn < binaries.size(); ++turn) {
        const std::size_t b = (turn + static_cast<std::size_t>(r)) % binaries.size();
        const Load load = measureStage(server, pic, WINDOW, false, binaries[b], named);
        perFrame[b].push_back(load.runPerFrame());
        serverShare[b].push_back(load.serverRunPerFrame());
        fps[b].push_back(load.fps());
      }
      const Load grab = measureX11grab(server, WINDOW);
      grabPerFrame.push_back(grab.runPerFrame());
      grabFps.push_back(grab.fps());
      const Load bare = measureBare(server, animator, pic, WINDOW);
      barePerFrame.push_back(bare.runPerFrame());
      bareServer.push_back(bare.serverRunPerFrame());
      bareFps.push_back(bare.fps());
    }
    animator.stop();
    std::printf("%s (%dx%d)\n", scene.name, scene.width, scene.height);
    row("Xvfb with no capture, per 1/60 s", median(alone), "ms");
    row("ffmpeg x11grab 60 fps: CPU per frame", median(grabPerFrame), "ms");
    row("ffmpeg x11grab 60 fps: frames per second", median(grabFps), "");
    row("bare mirror: CPU per frame", median(barePerFrame), "ms");
    row("  of which Xvfb", median(bareServer), "ms");
    row("bare mirror: frames per second", median(bareFps), "");
    row("bare mirror: ratio to x11grab", median(barePerFrame) / median(grabPerFrame), "");
    for (std::size_t b = 0; b < binaries.size(); ++b) {
      const std::string who = binaries[b].value_or("wrenmoor-stage");
      std::printf("  %s\n", who.c_str());
      row("  CPU per frame", median(perFrame[b]), "ms");
      row("    of which Xvfb", median(serverShare[b]), "ms");
      row("  frames per second", median(fps[b]), "");
      row("  ratio to x11grab", median(perFrame[b]) / median(grabPerFrame), "");
      row("  ratio to the bare mirror", median(perFrame[b]) / median(barePerFrame), "");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc > 2 && std::string(argv[1]) == "hold") {
      holdScene(static_cast<std::size_t>(std::atoi(argv[2])), argc > 3 ? std::atoi(argv[3]) : 30,
                argc > 4 ? std::optional<std::string>(argv[4]) : std::nullopt);
      return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "scenes") {
      std::vector<std::optional<std::string>> binaries;
      for (int i = 3; i < argc; ++i) binaries.emplace_back(argv[i]);
      if (binaries.empty()) binaries.emplace_back(std::nullopt);
      runScenes(argc > 2 ? std::max(1, std::atoi(argv[2])) : 3, binaries);
      return 0;
    }
    run(argc > 1 ? std::max(1, std::atoi(argv[1])) : 3);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "capture_bench: %s\n", error.what());
    return 1;
  }
}
