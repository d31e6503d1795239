#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace wrenmoor::x11 {

// The integer setting `name` in an _XSETTINGS_SETTINGS blob, or nothing when the
// blob does not hold one (or is malformed anywhere before it).
std::optional<std::int32_t> xsettingsInteger(std::span<const std::uint8_t> blob, std::string_view name);

}  // namespace wrenmoor::x11
