/*
 * Checks the record of which pixels changed in recent frames, as consumers that last drew at
 * different frames see it. Tests record damage frame by frame, then ask what was missed since a
 * given frame number and compare pixels rather than rectangles, because the ring may cut the same
 * area up differently. Fixed cases cover the limits, clipping and resets; a random run compares
 * the answers with a plain history of the damage. Both rely on frame numbers starting at 1, with 0
 * standing for a consumer that has drawn nothing.
 */
#include "platform/x11/panel/damage_ring.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace wrenmoor {

// Stands in PixelRect's own namespace, outside x11, because gtest finds printers by
// argument-dependent lookup.
void PrintTo(const PixelRect& r, std::ostream* out) {
  *out << "(" << r.x << "," << r.y << " " << r.width << "x" << r.height << ")";
}

namespace x11 {
namespace {

using Rects = std::vector<PixelRect>;

// Which pixels of a `size` surface `rects` cover.
std::vector<bool> covered(const Rects& rects, PixelSize size) {
  // One flag a pixel, row by row: in a surface 100 wide, column 3 of row 2 is flag 203. The loops
  // clamp to the surface, so expected damage may be given with parts past the edges.
  std::vector<bool> on(static_cast<std::size_t>(size.width * size.height), false);
  for (const PixelRect& r : rects)
    for (int y = std::max(r.y, 0); y < std::min(r.bottom(), size.height); ++y)
      for (int x = std::max(r.x, 0); x < std::min(r.right(), size.width); ++x)
        on[static_cast<std::size_t>(y) * static_cast<std::size_t>(size.width) + static_cast<std::size_t>(x)] = true;
  return on;
}

// What is wrong with `answer` as the ring's form of `expected`'s pixels: it
// must cover the same pixels, from inside the surface, without overlapping
// and within the rectangle cap. Empty when nothing is.
std::string faultsOf(const Rects& answer, const Rects& expected, PixelSize size, std::size_t cap) {
  std::ostringstream faults;
  const PixelRect surface{0, 0, size.width, size.height};
  for (std::size_t i = 0; i < answer.size(); ++i) {
    // A rectangle that its intersection with the surface leaves unchanged lies wholly inside it.
    if (answer[i].empty() || intersection(answer[i], surface) != answer[i])
      faults << testing::PrintToString(answer[i]) << " is empty or leaves the surface; ";
    for (std::size_t k = i + 1; k < answer.size(); ++k)
      if (!intersection(answer[i], answer[k]).empty())
        faults << testing::PrintToString(answer[i]) << " overlaps " << testing::PrintToString(answer[k]) << "; ";
  }
  if (answer.size() > cap) faults << answer.size() << " rectangles, past the cap of " << cap << "; ";
  const std::vector<bool> got = covered(answer, size);
  const std::vector<bool> want = covered(expected, size);
  int differ = 0;
  // Counts missing and surplus pixels alike: an answer that covers too much is as wrong as one
  // that covers too little.
  for (std::size_t i = 0; i < got.size(); ++i) differ += got[i] != want[i] ? 1 : 0;
  if (differ != 0)
    faults << differ << " pixels differ from " << testing::PrintToString(expected) << ": got "
           << testing::PrintToString(answer);
  return faults.str();
}

// One frame's damage, or a reset to a new size.
struct Step {
  // Ignored when resetTo is set.
  Rects changed;
  std::optional<PixelSize> resetTo;
};
Step frame(Rects changed) { return {std::move(changed), std::nullopt}; }
Step reset(PixelSize size) { return {{}, size}; }

struct Query {
  // The number of the frame the consumer last drew. It may be 0, or a number the ring has not
  // given out; both mean that everything is missed.
  std::uint64_t held;
  bool everything;
  Rects covers;  // its pixels, when not everything
};

struct RingCase {
  const char* name;
  DamageRing::Limits limits;
  std::vector<Step> steps;
  std::vector<Query> queries;
  PixelSize size = {100, 60};
};

// Lets gtest name the case in its messages instead of dumping its bytes.
void PrintTo(const RingCase& c, std::ostream* out) { *out << c.name; }

// RECT_A spans 10 to 30 both ways and RECT_B 20 to 40. They share 10 x 10 pixels, so their union
// is 400 + 400 - 100 = 700.
const PixelRect RECT_A{10, 10, 20, 20};
const PixelRect RECT_B{20, 20, 20, 20};  // overlaps RECT_A
const PixelRect RECT_C{70, 40, 10, 10};

// Steps are frames 1, 2, 3 and so on, and a reset takes a number too. In the first case a consumer
// at frame 1 missed B and C, one at 3 nothing. In the reset case frame 3 is the reset: holding 2
// means everything, while holding 3 misses only frame 4, whose 20 x 20 square is cut to 10 x 10 by
// the new 50 x 30 surface. Where a cap is exceeded, the expected area is the bounding box: four
// squares reaching to 60 + 5 and 50 + 5 give 65 x 55.
const RingCase CASES[] = {
    {"EachAgeMissesWhatCameAfterIt",
     {.framesKept = 4, .mostRectangles = 64},
     {frame({RECT_A}), frame({RECT_B}), frame({RECT_C})},
     {{3, false, {}}, {2, false, {RECT_C}}, {1, false, {RECT_B, RECT_C}}, {0, true, {}}}},
    {"OverlapsWithinAndAcrossFramesCoverEachPixelOnce",
     {.framesKept = 4, .mostRectangles = 64},
     {frame({}), frame({RECT_A, RECT_B, RECT_A}), frame({RECT_B, {15, 0, 5, 60}})},
     {{2, false, {{15, 0, 5, 60}, RECT_B}}, {1, false, {RECT_A, RECT_B, {15, 0, 5, 60}}}}},
    {"PastTheFramesKeptEverythingIsMissed",
     {.framesKept = 2, .mostRectangles = 64},
     {frame({RECT_A}), frame({RECT_B}), frame({RECT_C}), frame({RECT_A})},
     {{1, true, {}}, {2, false, {RECT_C, RECT_A}}, {3, false, {RECT_A}}}},
    {"NoFramesKeptAnswersOnlyTheUpToDate",
     {.framesKept = 0, .mostRectangles = 64},
     {frame({RECT_A}), frame({RECT_B})},
     {{2, false, {}}, {1, true, {}}}},
    {"AResetMakesEverythingNewForEveryEarlierFrame",
     {.framesKept = 4, .mostRectangles = 64},
     {frame({RECT_A}), frame({RECT_B}), reset({50, 30}), frame({{40, 20, 20, 20}})},
     {{2, true, {}}, {3, false, {{40, 20, 10, 10}}}, {4, false, {}}}},
    {"DamageIsClippedToTheSurface",
     {.framesKept = 4, .mostRectangles = 64},
     {frame({}), frame({{-10, -10, 30, 30}, {90, 50, 20, 20}, {200, 10, 5, 5}, {5, 5, 0, 9}}),
      frame({{100, 0, 10, 60}})},
     {{1, false, {{0, 0, 20, 20}, {90, 50, 10, 10}}}, {2, false, {}}}},
    {"PastTheCapAFrameIsItsBoundingBox",
     {.framesKept = 4, .mostRectangles = 3},
     {frame({}), frame({{0, 0, 5, 5}, {20, 0, 5, 5}, {40, 0, 5, 5}, {60, 50, 5, 5}})},
     {{1, false, {{0, 0, 65, 55}}}}},
    // Two rectangles, but a cross is three pieces.
    {"PiecesPastTheCapAreTheirBoundingBox",
     {.framesKept = 4, .mostRectangles = 2},
     {frame({}), frame({{10, 0, 10, 60}, {0, 20, 100, 10}})},
     {{1, false, {{0, 0, 100, 60}}}}},
    {"PastTheCapTheUnionOfFramesIsItsBoundingBox",
     {.framesKept = 4, .mostRectangles = 3},
     {frame({}), frame({{0, 0, 5, 5}, {20, 0, 5, 5}}), frame({{40, 0, 5, 5}, {60, 50, 5, 5}})},
     {{2, false, {{40, 0, 5, 5}, {60, 50, 5, 5}}}, {1, false, {{0, 0, 65, 55}}}}},
    {"AFrameThatChangedNothingIsMissedAsNothing",
     {.framesKept = 4, .mostRectangles = 64},
     {frame({RECT_A}), frame({}), frame({{300, 300, 10, 10}})},
     {{1, false, {}}, {0, true, {}}}},
    {"AFrameTheRingNeverMadeIsEverything",
     {.framesKept = 4, .mostRectangles = 64},
     {frame({RECT_A})},
     {{2, true, {}}, {0, true, {}}}},
    {"BeforeAnyFrameEveryConsumerDrawsEverything", {.framesKept = 4, .mostRectangles = 64}, {}, {{0, true, {}}}},
};

class DamageRingCases : public testing::TestWithParam<RingCase> {};

TEST_P(DamageRingCases, AnswerWhatEachConsumerMissed) {
  const RingCase& c = GetParam();
  DamageRing ring(c.size, c.limits);
  std::uint64_t made = 0;
  for (const Step& step : c.steps) {
    // Both calls make a frame and return its number, so the count has to include resets.
    const std::uint64_t number = step.resetTo ? ring.reset(*step.resetTo) : ring.record(step.changed);
    EXPECT_EQ(number, ++made) << "frames are numbered from 1 in order";
  }
  EXPECT_EQ(ring.latest(), made);
  // Read from the ring after the steps, since a reset leaves it with another size than c.size.
  const PixelSize size = ring.size();
  for (const Query& q : c.queries) {
    const DamageRing::Missed missed = ring.missedSince(q.held);
    SCOPED_TRACE("held at frame " + std::to_string(q.held));
    EXPECT_EQ(missed.everything, q.everything);
    // An answer of "everything" still carries one rectangle over the whole surface.
    if (q.everything)
      EXPECT_EQ(missed.rects, (Rects{{0, 0, size.width, size.height}}));
    else
      EXPECT_EQ(faultsOf(missed.rects, q.covers, size, c.limits.mostRectangles), "");
  }
}

// gtest builds the test's name from this, so case names must be unique and made of characters
// valid in an identifier.
std::string ringCaseName(const testing::TestParamInfo<RingCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, DamageRingCases, testing::ValuesIn(CASES), ringCaseName);

// Many frames of random damage, some of it past the edges: every consumer
// within the ring's reach is told exactly the union of what came after it.
TEST(DamageRing, RandomFramesAnswerTheUnionOfWhatFollowed) {
  const PixelSize size{64, 48};
  // The cap is high because a bounding box covers pixels outside the union, and the union is what
  // this test compares.
  const DamageRing::Limits limits{.framesKept = 5, .mostRectangles = 1000};
  DamageRing ring(size, limits);
  // A fixed seed, so a failure can be repeated with the same standard library.
  std::mt19937 random(20240611);
  // Positions reach past both edges of the surface, and a side of 0 gives empty rectangles, which
  // must not turn up in an answer.
  std::uniform_int_distribution<int> position(-10, 70);
  std::uniform_int_distribution<int> side(0, 30);
  std::uniform_int_distribution<int> count(0, 6);
  std::vector<Rects> history{{}};  // by frame number; frame 0 is no frame
  for (int f = 0; f < 300; ++f) {
    Rects changed;
    for (int n = count(random); n > 0; --n)
      changed.push_back({position(random), position(random), side(random), side(random)});
    history.push_back(changed);
    const std::uint64_t latest = ring.record(changed);
    // Starts seven frames back, two beyond the five kept, to see both sides of the limit. The
    // comparison comes before the subtraction because the numbers are unsigned: 3 - 7 would wrap
    // to a huge value.
    for (std::uint64_t held = latest > 7 ? latest - 7 : 0; held <= latest; ++held) {
      const DamageRing::Missed missed = ring.missedSince(held);
      // With 10 as the latest frame, 5 to 10 can be answered in detail, while 3 and 4 lie too far
      // back.
      const bool reachable = held != 0 && latest - held <= limits.framesKept;
      ASSERT_EQ(missed.everything, !reachable) << "frame " << latest << ", held at " << held;
      if (!reachable) continue;
      Rects after;
      // Runs zero times when held is the latest frame; the answer must then have no rectangles at
      // all.
      for (std::uint64_t k = held + 1; k <= latest; ++k)
        after.insert(after.end(), history[k].begin(), history[k].end());
      ASSERT_EQ(faultsOf(missed.rects, after, size, limits.mostRectangles), "")
          << "frame " << latest << ", held at " << held;
    }
  }
}

}  // namespace
}  // namespace x11
}  // namespace wrenmoor
