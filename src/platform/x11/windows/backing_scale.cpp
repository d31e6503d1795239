/*
 * Finds the display scale in X resource text, walking it line by line through string views without
 * copying. A line counts only if the trimmed text before its first colon is exactly Xft.dpi.
 */
#include "platform/x11/windows/backing_scale.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace wrenmoor::x11 {
namespace {

constexpr double POINTS_PER_INCH = 96;  // Xft.dpi at which one point is one pixel

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

double backingScaleFrom(std::string_view resources) {
  double scale = 1;
  while (!resources.empty()) {
    const auto end = resources.find('\n');
    const std::string_view line = resources.substr(0, end);
    // A last line without a newline is still read; emptying the rest then ends the loop.
    resources = end == std::string_view::npos ? std::string_view{} : resources.substr(end + 1);

    const auto colon = line.find(':');
    if (colon == std::string_view::npos || trimmed(line.substr(0, colon)) != "Xft.dpi") continue;
    const std::string_view value = trimmed(line.substr(colon + 1));
    double dpi = 0;
    // The number must fill the whole value: "96dpi" stops at the d and is unusable.
    const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), dpi);
    // A later entry overrides an earlier one, as in the resource database itself.
    const bool usable = error == std::errc{} && rest == value.data() + value.size() && std::isfinite(dpi) && dpi > 0;
    // 144 gives 1.5 and 72 gives 1, not 0.75. An unusable later entry resets the scale to 1.
    scale = usable ? std::max(dpi / POINTS_PER_INCH, 1.0) : 1;
  }
  return scale;
}

}  // namespace wrenmoor::x11
