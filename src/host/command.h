#pragma once

#include <optional>
#include <set>
#include <string>
#include <variant>

#include "base/geometry.h"
#include "base/ids.h"

namespace wrenmoor {

// Commands as read off the wire, each key already read by its rule; a key that
// was missing or of another type holds its default here.

// "stage": only made when "pic" is a usable rectangle.
struct StageCommand {
  Rect pic;
  // The new set of windows to leave out; absent when "exclude" was no list.
  std::optional<std::set<WindowId>> exclude;
};

// "pointer": the arrow is shown only when `on`, `x` and `y` all hold.
struct PointerCommand {
  bool on = false;  // true only for the boolean true
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> size;
  std::optional<Colour> fill;     // absent: not a colour; the caller's default applies
  std::optional<Colour> outline;  // likewise
};

struct ThroughCommand {
  bool on = true;
};

struct LeaveCommand {
  bool now = false;
};

struct ShotCommand {
  std::string path;  // empty: the shot does nothing
  std::string what = "frame";
};

using Command = std::variant<StageCommand, PointerCommand, ThroughCommand, LeaveCommand, ShotCommand>;

}  // namespace wrenmoor
