#pragma once

#include <optional>
#include <vector>

#include "base/geometry.h"
#include "base/ids.h"
#include "platform/companion/companion.h"
#include "platform/window_service.h"

namespace wrenmoor::companion {

// A monitor's display id, the same across runs and restarts of the
// compositor while the same screen hangs on the same connector: FNV-1a (32
// bits) of its connector, vendor, product and serial. Never 0, which names
// no display.
DisplayId displayIdOf(const Monitor& monitor);

// How points on a monitor (its top-left the origin, y down) lie in the
// compositor's layout: stage units are points where the layout is logical,
// pixels where it is not.
struct StageUnits {
  Point origin;         // the monitor's top-left, stage units
  double perPoint = 1;  // stage units a point

  Rect toStage(const Rect& points) const {
    return {origin.x + points.x * perPoint, origin.y + points.y * perPoint, points.width * perPoint,
            points.height * perPoint};
  }
  Point toStage(Point points) const { return {origin.x + points.x * perPoint, origin.y + points.y * perPoint}; }
  Rect toPoints(const Rect& stage) const {
    return {(stage.x - origin.x) / perPoint, (stage.y - origin.y) / perPoint, stage.width / perPoint,
            stage.height / perPoint};
  }
};
StageUnits unitsOf(const Monitor& monitor);

// The monitor as the window service reports a screen: its frame in points of
// the layout (its origin the layout's), its pixels a point.
ScreenInfo screenOf(const Monitor& monitor);

// The monitor of `display` among `monitors`, the first when two share it.
const Monitor* monitorOf(const std::vector<Monitor>& monitors, DisplayId display);

}  // namespace wrenmoor::companion
