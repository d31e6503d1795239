#include "host/command_line.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace wrenmoor {
namespace {

struct Digits {
  bool negative = false;
  std::uint64_t magnitude = 0;  // saturates above 2^32, which no accepted value reaches
};

std::optional<Digits> readDigits(std::string_view text) {
  Digits d;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    d.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Refuses empty text and a lone sign, which would otherwise pass the loop and read as 0.
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Clamping at 2^33 after each digit keeps the next multiplication by 10 far inside 64 bits, so
    // a number of any length cannot wrap round into range.
    d.magnitude = std::min<std::uint64_t>(d.magnitude * 10 + static_cast<unsigned>(c - '0'), 1ULL << 33);
  }
  return d;
}

}  // namespace

std::optional<std::uint32_t> readUnsigned32(std::string_view text) {
  const auto d = readDigits(text);
  if (!d || d->magnitude > UINT32_MAX) return std::nullopt;
  if (d->negative && d->magnitude != 0) return std::nullopt;
  return static_cast<std::uint32_t>(d->magnitude);
}

std::optional<std::int32_t> readSigned32(std::string_view text) {
  const auto d = readDigits(text);
  if (!d) return std::nullopt;
  // The negative side reaches one further: "-2147483648" reads, "2147483648" does not.
  const std::uint64_t limit = d->negative ? 1ULL << 31 : (1ULL << 31) - 1;
  if (d->magnitude > limit) return std::nullopt;
  // Negated in 64 bits, as a magnitude of 2^31 does not fit a positive int32_t.
  return static_cast<std::int32_t>(d->negative ? -static_cast<std::int64_t>(d->magnitude)
                                               : static_cast<std::int64_t>(d->magnitude));
}

std::optional<Query> readQuery(std::span<const std::string_view> args) {
  if (args.size() != 2) return std::nullopt;
  if (args[1] == "--version") return Query::Version;
  if (args[1] == "--help") return Query::Help;
  if (args[1] == "--displays") return Query::Displays;
  if (args[1] == "--windows") return Query::Windows;
  return std::nullopt;
}

std::string_view answerTo(Query query) {
  static const std::string version = "wrenmoor-stage " WRENMOOR_VERSION "\n";
  static const std::string help = "usage: " + std::string(SYNOPSIS) + R"(
       wrenmoor-stage --displays | --windows | --version | --help

Stages one monitor for the process that starts it: a click-through panel on
top of the monitor mirrors it live, shrinks the mirror into a rectangle while
the rest dims, draws a pointer, writes PNG snapshots and leaves again.
Commands are JSON lines on stdin, events JSON lines on stdout.

  displayID  the display's id, as --displays lists it (on X11 the decimal
             XID of a connected RandR output that drives a CRTC)
  parentPID  pid of the process that started this one; the program ends
             when that process is gone
  --fake     show one simulated picture instead of capturing the screen
  --hidden   never put the panel on screen
  --displays list the displays, one JSON line each, and exit
  --windows  list the windows on screen, front to back, one JSON line each,
             and exit
  --version  print the version and exit
  --help     print this help and exit

Exit status: 0 when the stage left, stdin ended, the parent went away or a
signal ended it; 2 for an unusable command line; 3 when the stage failed.
The commands, events and failure reasons: wrenmoor-stage(1).
)";
  return query == Query::Version ? version : query == Query::Help ? help : std::string_view{};
}

std::optional<Options> readCommandLine(std::span<const std::string_view> args) {
  Options options;
  // Missing or unreadable numbers end up as 0, so the one check below refuses them together with
  // real values out of range.
  if (args.size() >= 3) {
    options.displayID = DisplayId{readUnsigned32(args[1]).value_or(0)};
    options.parentPID = readSigned32(args[2]).value_or(0);
  }
  if (raw(options.displayID) == 0 || options.parentPID < 2) return std::nullopt;
  // Flags may come in either order or repeat, but only after the two numbers, whose positions are
  // fixed.
  const auto has = [&](std::string_view flag) { return std::ranges::find(args, flag) != args.end(); };
  options.fake = has("--fake");
  options.hidden = has("--hidden");
  return options;
}

}  // namespace wrenmoor
