/*
 * Checks, with a table of resource texts and the scale expected for each, how backingScaleFrom()
 * turns an Xft.dpi entry into a scale: the number divided by 96, so 144 gives 1.5, and at least 1.
 * The last entry decides even when it is unusable: 192 followed by "large" gives 1, not 2. An
 * unusable value gives 1, as a missing one does.
 */
#include "platform/x11/windows/backing_scale.h"

#include <gtest/gtest.h>

#include <string_view>

namespace wrenmoor::x11 {
namespace {

TEST(BackingScale, FromTheLastXftDpiEntryNeverBelowOne) {
  const struct {
    std::string_view resources;
    double scale;
  } cases[] = {
      {"Xft.dpi:\t72\n", 1},  // fewer pixels than points would crop the layout
      {"Xft.dpi:\t95.9\n", 1},
      {"Xft.dpi:\t96\n", 1},
      {"Xft.dpi:\t144\n", 1.5},
      {"Xft.dpi:\t192\n", 2},
      {"Xft.antialias:\t1\nXft.dpi:\t120\nXft.hinting:\t1\n", 1.25},
      {"  Xft.dpi :  168\r\n", 1.75},
      {"Xft.dpi:\t192", 2},  // no final line feed
      {"", 1},
      {"Xft.antialias:\t1\nXft.hinting:\t1\n", 1},
      {"Xft.dpix:\t192\nXXft.dpi:\t192\n", 1},
      {"Xft.dpi:\tlarge\n", 1},
      {"Xft.dpi:\t192 dpi\n", 1},
      {"Xft.dpi:\t0\n", 1},
      {"Xft.dpi:\t-192\n", 1},
      {"Xft.dpi:\tnan\n", 1},
      {"Xft.dpi:\tinf\n", 1},
      {"Xft.dpi:\t192\nXft.dpi:\t144\n", 1.5},
      {"Xft.dpi:\t72\nXft.dpi:\t192\n", 2},
      {"Xft.dpi:\t192\nXft.dpi:\t72\n", 1},
      {"Xft.dpi:\t192\nXft.dpi:\tlarge\n", 1},
      // What another client wrote may be anything.
      {"Xft.dpi:\t1e400\n", 1},
      {"Xft.dpi:\t+192\n", 1},
      {"Xft.dpi:\n", 1},
      {"Xft.dpi\t192\n", 1},
      {std::string_view("Xft.dpi:\t192\0\n", 13), 1},
      {std::string_view("Xft.dpi:\t19\0"
                        "2\n",
                        13),
       1},
      {"\n\n\n:\n::\nXft.dpi::192\n", 1},
      {"Xft.dpi:\t\t \r\n", 1},
  };
  // The text is printed on failure, since the cases have no names to tell them apart.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(backingScaleFrom(c.resources), c.scale) << '"' << c.resources << '"';
}

}  // namespace
}  // namespace wrenmoor::x11
