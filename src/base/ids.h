#pragma once

#include <cstdint>

namespace wrenmoor {

// A top-level window's number; on X11 its window id.
enum class WindowId : std::uint32_t {};
// A display's identifier; on X11 a RandR output's XID.
enum class DisplayId : std::uint32_t {};

constexpr std::uint32_t raw(WindowId id) { return static_cast<std::uint32_t>(id); }
constexpr std::uint32_t raw(DisplayId id) { return static_cast<std::uint32_t>(id); }

// Window levels: on X11 an override-redirect window stands at the stage level.
using WindowLevel = long;

}  // namespace wrenmoor
