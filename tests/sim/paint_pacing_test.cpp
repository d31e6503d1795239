#include "platform/x11/panel/paint_pacing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace wrenmoor::x11 {
namespace {

// Paints marked one after another from `first`, each followed, when `takenEach`,
// by an event naming it: the questions they asked and whether any was held back.
struct Paints {
  std::vector<std::size_t> questionsAfter;  // the paints (counted from 1) a question followed
  std::size_t heldAt = 0;                   // the paint after which paints were held back; 0: never
};

Paints paint(std::uint32_t first, std::size_t paints, bool takenEach) {
  PaintPacing pacing;
  Paints run;
  for (std::size_t i = 1; i <= paints && run.heldAt == 0; ++i) {
    const std::uint32_t mark = first + static_cast<std::uint32_t>(i);
    if (pacing.painted(mark)) run.questionsAfter.push_back(i);
    if (takenEach) pacing.taken(mark + 1);  // an event comes after a request or two more
    if (pacing.heldBack()) run.heldAt = i;
  }
  return run;
}

// While events come, nothing is asked and nothing held, across a wrap of the
// numbers too; a silent server is asked every four paints and gets eight.
TEST(PaintPacing, AsksOnlyWhileTheServerIsSilentAndHoldsAtEightUntaken) {
  const struct {
    const char* what;
    std::uint32_t first;
    bool takenEach;
    std::vector<std::size_t> questionsAfter;
    std::size_t heldAt;
  } cases[] = {
      {"events come", 100, true, {}, 0},
      {"events come across the wrap", 0xfffffff0u, true, {}, 0},
      {"silent server", 100, false, {4, 8}, 8},
      {"silent server across the wrap", 0xfffffffcu, false, {4, 8}, 8},
  };
  for (const auto& c : cases) {
    const Paints run = paint(c.first, 40, c.takenEach);
    EXPECT_EQ(run.questionsAfter, c.questionsAfter) << c.what;
    EXPECT_EQ(run.heldAt, c.heldAt) << c.what;
  }
}

// Paints are let go as the server reaches them: an answer to an early question
// frees only the paints before it, and one that names every paint ends the hold.
TEST(PaintPacing, ATakenNumberFreesThePaintsUpToItOnly) {
  PaintPacing pacing;
  for (std::uint32_t mark = 11; mark <= 18; ++mark) pacing.painted(mark);
  ASSERT_TRUE(pacing.heldBack());
  EXPECT_FALSE(pacing.taken(10)) << "before every paint";
  EXPECT_TRUE(pacing.heldBack());
  EXPECT_TRUE(pacing.taken(14)) << "four taken, four left";
  EXPECT_FALSE(pacing.heldBack());
  EXPECT_FALSE(pacing.taken(13)) << "an older number changes nothing";
  EXPECT_FALSE(pacing.painted(19));
  EXPECT_FALSE(pacing.painted(20));
  EXPECT_FALSE(pacing.painted(21));
  EXPECT_TRUE(pacing.painted(22)) << "eight untaken again";
  EXPECT_TRUE(pacing.heldBack());
  EXPECT_TRUE(pacing.taken(22));
  EXPECT_FALSE(pacing.painted(23)) << "counting starts again from none";
}

}  // namespace
}  // namespace wrenmoor::x11
