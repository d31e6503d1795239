// What snapshots cost the live picture: the intervals between the panel's
// repaints on a private 1920 × 1080 Xvfb while the screen changes 60 times a
// second under real capture, first with no shot asked, then while 10 "layers"
// and 10 "frame" shots are asked, one every 100 ms, each answer read before
// the next shot. The panel's repaints are seen from another client through a
// DAMAGE object on the panel window (raw rectangles: every drawing request
// reports), timed as the events arrive; requests less than 2 ms apart are one
// repaint.
//
// usage: shot_stall_bench [runs]   (default 3)
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/animator.h"
#include "support/outputs.h"
#include "support/stage_process.h"
#include "support/xvfb.h"

namespace {

using namespace wrenmoor;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

constexpr auto SETTLED = 1500ms;
constexpr auto QUIET = 2s;
// A lower bound, counted from one command to the next. An answer slower than this delays the shot
// after it, so shots never overlap.
constexpr auto SHOT_SPACING = 100ms;
constexpr Millis SAME_REPAINT{2};
// At 60 changes a second a repaint is due about every 16.7 ms, so a gap above this has lost
// roughly two repaints in a row.
constexpr double STALL_MS = 50;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// The times the panel window was drawn on, as another client sees them.
class RepaintWatch {
 public:
  RepaintWatch(const e2e::Xvfb& server, xcb_window_t panel) : x_(server.connect()) {
    xcb_connection_t* c = x_.get();
    // DAMAGE requires a client to negotiate the version before its other requests. The reply
    // itself is of no interest and is freed at once.
    free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c, &xcb_damage_id);
    if (!damage || !damage->present) fail("no DAMAGE");
    // The server assigns extension event numbers at run time, so the base has to be kept to
    // recognise the notify events later.
    firstEvent_ = damage->first_event;
    const xcb_damage_damage_t id = xcb_generate_id(c);
    // At this level the events keep coming without the damage ever being subtracted, so the
    // watcher needs no further requests.
    xcb_damage_create(c, id, panel, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    // The thread below only polls, which does not send buffered requests. Without this flush the
    // damage object might never be created.
    xcb_flush(c);
    // Started last, because the thread reads firstEvent_ and x_ without a lock.
    thread_ = std::thread([this] {
      while (running_) {
        // Polling instead of blocking lets the loop notice running_ turning false even when the
        // panel is no longer drawn on.
        std::unique_ptr<xcb_generic_event_t, decltype(&free)> event(xcb_poll_for_event(x_.get()), free);
        if (!event) {
          if (xcb_connection_has_error(x_.get())) return;
          // This sleep bounds how late an event is usually stamped: 0.2 ms, small beside the 2 ms
          // of SAME_REPAINT.
          std::this_thread::sleep_for(200us);
          continue;
        }
        // The top bit only marks events sent by another client with SendEvent, so it is masked off
        // before the comparison.
        if ((event->response_type & 0x7f) != firstEvent_ + XCB_DAMAGE_NOTIFY) continue;
        const auto now = Clock::now();
        const std::lock_guard lock(lock_);
        // The stored time is that of a repaint's first request, and later ones are measured from
        // it. Events at 0, 1 and 17 ms store 0 and 17.
        if (times_.empty() || Millis(now - times_.back()) > SAME_REPAINT) times_.push_back(now);
      }
    });
  }
  ~RepaintWatch() {
    // The thread uses x_, times_ and lock_, so it must be joined before any member is destroyed.
    running_ = false;
    thread_.join();
  }
  // Gaps between repaints from `from` to `to`, in ms.
  std::vector<double> gaps(Clock::time_point from, Clock::time_point to) {
    const std::lock_guard lock(lock_);
    std::vector<double> out;
    // Both ends of a gap must lie inside the window. With repaints at 10, 27 and 44 ms, a window
    // from 20 to 50 yields the single gap 17.
    for (std::size_t i = 1; i < times_.size(); ++i)
      if (times_[i - 1] >= from && times_[i] <= to) out.push_back(Millis(times_[i] - times_[i - 1]).count());
    return out;
  }

 private:
  e2e::XConnection x_;
  std::uint8_t firstEvent_ = 0;
  std::atomic<bool> running_{true};
  // Protects times_.
  std::mutex lock_;
  std::vector<Clock::time_point> times_;
  std::thread thread_;
};

std::string eventOf(const std::optional<nlohmann::json>& event) { return event ? event->value("e", "") : "nothing"; }

struct Figures {
  std::vector<double> quietGaps, shotGaps, answerMs;
};

Figures runOnce(const e2e::Xvfb& server) {
  bench::Animator animator(server.display(), {100, 100, 300, 300});
  animator.start();
  e2e::StageProcess stage({std::to_string(e2e::activeOutput(server.connect()).output), std::to_string(getpid())},
                          server.environment());
  const auto ready = stage.nextEvent();
  if (eventOf(ready) != "ready") fail("the program did not say \"ready\"");
  // The panel's window id arrives with "ready", so the watch cannot be set up earlier.
  RepaintWatch watch(server, (*ready)["wid"].get<std::uint32_t>());
  stage.send(R"({"t":"stage","pic":{"x":480,"y":270,"width":960,"height":540}})");
  if (eventOf(stage.nextEvent()) != "playing") fail("the program did not say \"playing\"");
  std::this_thread::sleep_for(SETTLED);

  Figures figures;
  const auto quietFrom = Clock::now();
  std::this_thread::sleep_for(QUIET);
  const auto shotsFrom = Clock::now();
  const std::string path = "/tmp/wrenmoor-stall-bench-" + std::to_string(getpid()) + ".png";
  for (int i = 0; i < 20; ++i) {
    const auto asked = Clock::now();
    // Even i asks for "layers", odd for "frame", which makes ten of each in 20 rounds.
    stage.send(std::string(R"({"t":"shot","what":")") + (i % 2 ? "frame" : "layers") + R"(","path":")" + path +
               R"("})");
    const auto answer = stage.nextEvent();
    // The first test also rules out a missing answer, so the dereference after it is never reached
    // without an event.
    if (eventOf(answer) != "shot" || !answer->value("ok", false)) fail("a shot answered " + eventOf(answer));
    figures.answerMs.push_back(Millis(Clock::now() - asked).count());
    std::this_thread::sleep_until(asked + SHOT_SPACING);
  }
  const auto shotsTo = Clock::now();
  std::remove(path.c_str());
  // Both windows share shotsFrom as a border; a gap that spans it is counted in neither.
  figures.quietGaps = watch.gaps(quietFrom, shotsFrom);
  figures.shotGaps = watch.gaps(shotsFrom, shotsTo);
  stage.closeStdin();
  stage.waitExit();
  return figures;
}

// Takes a copy because it sorts. An even count averages the middle two: 10, 20, 30, 40 gives 25.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void row(const char* what, const std::vector<double>& v) {
  const double max = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
  const auto stalls = std::count_if(v.begin(), v.end(), [](double ms) { return ms > STALL_MS; });
  std::printf("%-40s %6zu %9.1f %9.1f %7td\n", what, v.size(), median(v), max, stalls);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // atoi yields 0 for text that is no number, which then becomes one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const e2e::Xvfb server({.geometry = "1920x1080x24", .extraArgs = {}});
    // Samples of all runs are pooled, so the printed medians are taken over every single gap, not
    // over per-run medians.
    Figures all;
    for (int i = 0; i < runs; ++i) {
      Figures one = runOnce(server);
      all.quietGaps.insert(all.quietGaps.end(), one.quietGaps.begin(), one.quietGaps.end());
      all.shotGaps.insert(all.shotGaps.end(), one.shotGaps.begin(), one.shotGaps.end());
      all.answerMs.insert(all.answerMs.end(), one.answerMs.begin(), one.answerMs.end());
    }
    std::printf("%d runs on Xvfb 1920x1080x24, the screen changing 60 times a second\n\n", runs);
    std::printf("%-40s %6s %9s %9s %7s\n", "", "count", "median", "max", ">50ms");
    row("repaint gaps, no shots (ms)", all.quietGaps);
    row("repaint gaps, 10 layers + 10 frame (ms)", all.shotGaps);
    row("shot: command to answer (ms)", all.answerMs);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "shot_stall_bench: %s\n", error.what());
    return 1;
  }
}
