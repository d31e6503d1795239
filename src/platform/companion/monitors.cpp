/*
 * Turns a companion's monitor into the id, units and frame that the window service reports, and
 * finds a monitor again by hashing each candidate anew.
 */
#include "platform/companion/monitors.h"

#include <cstdint>
#include <string_view>

namespace wrenmoor::companion {

DisplayId displayIdOf(const Monitor& monitor) {
  std::uint32_t hash = 2166136261u;
  const auto add = [&hash](std::string_view text) {
    for (const char c : text) {
      // The cast keeps a negative char from sign-extending into the upper bits of the hash.
      hash ^= static_cast<unsigned char>(c);
      hash *= 16777619u;
    }
    // A separator no field holds, so that "ab"+"c" and "a"+"bc" differ.
    hash ^= 0xffu;
    hash *= 16777619u;
  };
  add(monitor.connector);
  add(monitor.vendor);
  add(monitor.product);
  add(monitor.serial);
  return DisplayId{hash != 0 ? hash : 1};
}

StageUnits unitsOf(const Monitor& monitor) {
  // With a layout in pixels and scale 2, perPoint is 2, and screenOf() turns an area 3840 wide at
  // x 3840 into a frame 1920 wide at x 1920.
  const double perPoint = monitor.logical || monitor.scale < 1 ? 1 : monitor.scale;
  return {{monitor.area.x, monitor.area.y}, perPoint};
}

ScreenInfo screenOf(const Monitor& monitor) {
  const StageUnits units = unitsOf(monitor);
  const Rect area = monitor.area;
  return {displayIdOf(monitor),
          {area.x / units.perPoint, area.y / units.perPoint, area.width / units.perPoint, area.height / units.perPoint},
          monitor.scale};
}

const Monitor* monitorOf(const std::vector<Monitor>& monitors, DisplayId display) {
  for (const Monitor& m : monitors)
    if (displayIdOf(m) == display) return &m;
  return nullptr;
}

}  // namespace wrenmoor::companion
