#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/x11/atoms.h"
#include "platform/x11/connection.h"

namespace wrenmoor::x11 {

// The integer setting `name` in an _XSETTINGS_SETTINGS blob, or nothing when the
// blob does not hold one (or is malformed anywhere before it).
std::optional<std::int32_t> xsettingsInteger(std::span<const std::uint8_t> blob, std::string_view name);

// The user's wish for less motion: "Gtk/EnableAnimations" set to 0 by the running
// XSETTINGS manager. False when no manager runs or it does not say.
bool reduceMotion(const Connection& connection, const Atoms& atoms);

}  // namespace wrenmoor::x11
