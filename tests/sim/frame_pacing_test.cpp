#include "platform/x11/capture/frame_pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace wrenmoor::x11 {
namespace {

constexpr double INTERVAL = 1.0 / 60;
// How far before its slot a change is taken at once.
constexpr double EARLY = 0.002;

TimePoint at(double seconds) { return TimePoint{Seconds{seconds}}; }
double seconds(TimePoint t) { return t.time_since_epoch().count(); }

struct Frame {
  double made;
  double latestChange;  // the latest change it shows
};

// A source whose changes come at `arrivals`, through the pacing as the mirror
// drives it: a frame is asked for when a change comes and none is pending,
// and it is made at its due time, taking every change that came until then.
// A first frame is made at 0, before the source starts: it sets the phase.
std::vector<Frame> run(const std::vector<double>& arrivals) {
  FramePacing pacing(Seconds{INTERVAL});
  pacing.made(at(0));
  std::vector<Frame> frames;
  std::optional<double> pending;
  double latest = 0;
  std::size_t next = 0;
  for (;;) {
    const double arrival = next < arrivals.size() ? arrivals[next] : std::numeric_limits<double>::infinity();
    // A change and a frame due together: the change is read first.
    if (pending && *pending < arrival) {
      pacing.made(at(*pending));
      frames.push_back({*pending, latest});
      pending.reset();
      continue;
    }
    if (next == arrivals.size()) return frames;
    latest = arrival;
    ++next;
    pacing.changed(at(arrival));
    if (!pending) pending = seconds(pacing.due(at(arrival)));
  }
}

struct Source {
  std::string name;
  double period;
  double phase;   // of the first change
  double jitter;  // each change early or late by up to this
  // True when, once settled, every frame is made as its change comes.
  bool shownAsItComes;
};

class SteadySources : public testing::TestWithParam<Source> {};

TEST_P(SteadySources, KeepToTheIntervalAndShowSteadyChangesAsTheyCome) {
  const Source& s = GetParam();
  std::mt19937 random(7);
  std::uniform_real_distribution<double> jitter(-s.jitter, s.jitter);
  constexpr double SPAN = 10;
  std::vector<double> arrivals;
  for (double t = s.phase; t < SPAN; t += s.period) arrivals.push_back(std::max(0.001, t + jitter(random)));
  std::sort(arrivals.begin(), arrivals.end());
  const std::vector<Frame> frames = run(arrivals);
  ASSERT_FALSE(frames.empty());

  // The rate: a gap may fall short of the interval by the early margin, and
  // by more only where the grid moved, once a second at most.
  int short_ = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const double gap = frames[i].made - frames[i - 1].made;
    EXPECT_GE(gap, INTERVAL / 2 - 1e-9) << "frame " << i;
    if (gap < INTERVAL - EARLY - 1e-9) ++short_;
  }
  EXPECT_LE(short_, static_cast<int>(SPAN)) << "short gaps";
  EXPECT_LE(static_cast<double>(frames.size()), SPAN / INTERVAL + SPAN + 1);

  // Every change is shown, within an interval of its coming.
  for (double a : arrivals) {
    const auto shown = std::find_if(frames.begin(), frames.end(), [&](const Frame& f) { return f.made >= a; });
    ASSERT_NE(shown, frames.end()) << "change at " << a;
    EXPECT_LE(shown->made - a, INTERVAL + 1e-9) << "change at " << a;
  }

  int waited = 0;
  int settledFrames = 0;
  for (const Frame& f : frames) {
    if (f.made < 2) continue;
    ++settledFrames;
    if (f.made - f.latestChange > 1e-9) ++waited;
  }
  if (s.shownAsItComes)
    EXPECT_EQ(waited, 0) << "of " << settledFrames << " frames after 2 s";
  else
    EXPECT_GT(waited, 0) << "a source faster than the interval cannot be shown as it comes";
}

INSTANTIATE_TEST_SUITE_P(FramePacing, SteadySources,
                         testing::Values(Source{"AtTheIntervalOutOfPhase", INTERVAL, 0.0057, 0, true},
                                         Source{"AtTheIntervalJittered", INTERVAL, 0.0081, 0.0004, true},
                                         Source{"SlightlySlower", 1.0 / 59.5, 0.0120, 0.0002, true},
                                         Source{"HalfTheRate", 2 * INTERVAL, 0.0033, 0.0003, true},
                                         Source{"TwiceTheRate", INTERVAL / 2, 0.0021, 0.0002, false},
                                         Source{"SlightlyFaster", 1.0 / 61, 0.0050, 0.0002, false},
                                         Source{"MuchFaster", 1.0 / 144, 0.0010, 0.0001, false}),
                         [](const testing::TestParamInfo<Source>& source) { return source.param.name; });

TEST(FramePacing, AChangeJustBeforeItsSlotIsTakenAtOnceAndOneEarlierWaits) {
  FramePacing pacing(Seconds{INTERVAL});
  EXPECT_EQ(pacing.due(at(5)), at(5)) << "the first frame";
  pacing.made(at(5));
  const double slot = 5 + INTERVAL;
  EXPECT_EQ(pacing.due(at(slot - 0.001)), at(slot - 0.001));
  EXPECT_NEAR(seconds(pacing.due(at(slot - 0.010))), slot - EARLY, 1e-9);
  EXPECT_EQ(pacing.due(at(9)), at(9)) << "after a still while";

  FramePacing unpaced(Seconds{0});
  unpaced.made(at(1));
  EXPECT_EQ(unpaced.due(at(1)), at(1));
}

}  // namespace
}  // namespace wrenmoor::x11
