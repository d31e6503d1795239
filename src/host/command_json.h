#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "base/geometry.h"
#include "host/command.h"

namespace wrenmoor {

// Reads one input line (without its LF) as a command. Nothing when the line is
// not one JSON object of valid UTF-8 (an empty line, a NUL byte anywhere), or
// when its "t" is not exactly a command's name, or a "stage" has no usable
// "pic". Every other key takes its default when missing or of another type.
// Keeps no state; deep or huge values cost time and memory linear in the line.
std::optional<Command> decodeCommand(std::string_view line);

// The value readers: each takes the value of a key, nullptr when it is missing,
// and never fails outward.

// A finite number from a JSON number, or 1/0 from true/false; nothing otherwise
// (text that looks like a number included).
std::optional<double> num(const nlohmann::json* value);

// An object whose "x", "y", "width" and "height" read with `num`, with width and
// height above 1; nothing otherwise. Nothing is rounded or clamped.
std::optional<Rect> rectOf(const nlohmann::json* value);

// Text "rgba(r,g,b,a)": four numbers in C-locale strtod syntax, each with tabs
// and Unicode space separators allowed around it, empty pieces skipped; gives
// {r/255, g/255, b/255, a}, nothing clamped. Nothing for anything else.
std::optional<Colour> colourOf(const nlohmann::json* value);

}  // namespace wrenmoor
