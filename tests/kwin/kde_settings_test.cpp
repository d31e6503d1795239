#include "platform/kwin/kde_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace wrenmoor::kwin {
namespace {

TEST(AnimationFactor, IsKdeGroupsKeyAlone) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"", std::nullopt},
      {"[KDE]\nAnimationDurationFactor=0\n", 0.0},
      {"[KDE]\nAnimationDurationFactor = 0.5\r\n", 0.5},
      {"[General]\nColorScheme=Breeze\n\n[KDE]\nLookAndFeelPackage=x\nAnimationDurationFactor=0.25", 0.25},
      // Another group's key of the same name, a locked group, a later line.
      {"[KWin]\nAnimationDurationFactor=0\n", std::nullopt},
      {"[KDE][$i]\nAnimationDurationFactor=0\n", 0.0},
      {"[KDE]\nAnimationDurationFactor=2\nAnimationDurationFactor=0\n", 0.0},
      // What no number is, or none KWin would use.
      {"[KDE]\nAnimationDurationFactor=fast\n", std::nullopt},
      {"[KDE]\nAnimationDurationFactor=-1\n", std::nullopt},
      {"[KDE]\nAnimationDurationFactor=0,5\n", std::nullopt},
      {"[KDE]\nAnimationDurationFactorX=0\n", std::nullopt},
  };
  for (const auto& [text, factor] : cases) EXPECT_EQ(animationFactorIn(text), factor) << text;
}

}  // namespace
}  // namespace wrenmoor::kwin
