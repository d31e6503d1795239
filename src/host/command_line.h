#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string_view>

#include "base/ids.h"

namespace wrenmoor {

// What the command line fixes for the whole run.
struct Options {
  DisplayId displayID{};
  pid_t parentPID = 0;
  bool fake = false;    // simulated picture instead of capture
  bool hidden = false;  // never put the panel on screen
};

// What a person at a terminal, a packager or a parent asks instead of a
// stage: the version or the help, or the displays and windows a stage can
// name, which the desktop is asked for.
enum class Query { Version, Help, Displays, Windows };

// `--version`, `--help`, `--displays` or `--windows` as the one argument after
// the program; nothing for any other line, which readCommandLine then judges.
std::optional<Query> readQuery(std::span<const std::string_view> args);

// What Version and Help print on stdout: "wrenmoor-stage <version>", or the
// synopsis with a line for each argument, ending with a line break. Empty for
// the listings, whose answer comes from the desktop.
std::string_view answerTo(Query query);

// The one-line synopsis of a stage's command line, for the usage diagnostic.
inline constexpr std::string_view SYNOPSIS = "wrenmoor-stage <displayID> <parentPID> [--fake] [--hidden]";

// Reads `<displayID> <parentPID> [--fake] [--hidden]`; `args[0]` is the program.
// Returns std::nullopt when the line is unusable: a display of 0 or a parent below 2,
// either of them missing or not wholly a decimal number of its type.
std::optional<Options> readCommandLine(std::span<const std::string_view> args);

// A whole decimal number: one optional sign, then ASCII digits only. For the
// unsigned form a minus sign reads only when every digit is 0.
std::optional<std::uint32_t> readUnsigned32(std::string_view text);
std::optional<std::int32_t> readSigned32(std::string_view text);

}  // namespace wrenmoor
