#include "host/command_line.h"

#include <algorithm>
#include <cstdint>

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
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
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
  const std::uint64_t limit = d->negative ? 1ULL << 31 : (1ULL << 31) - 1;
  if (d->magnitude > limit) return std::nullopt;
  return static_cast<std::int32_t>(d->negative ? -static_cast<std::int64_t>(d->magnitude)
                                               : static_cast<std::int64_t>(d->magnitude));
}

std::optional<Options> readCommandLine(std::span<const std::string_view> args) {
  Options options;
  if (args.size() >= 3) {
    options.displayID = DisplayId{readUnsigned32(args[1]).value_or(0)};
    options.parentPID = readSigned32(args[2]).value_or(0);
  }
  if (raw(options.displayID) == 0 || options.parentPID < 2) return std::nullopt;
  const auto has = [&](std::string_view flag) { return std::ranges::find(args, flag) != args.end(); };
  options.fake = has("--fake");
  options.hidden = has("--hidden");
  return options;
}

}  // namespace wrenmoor
