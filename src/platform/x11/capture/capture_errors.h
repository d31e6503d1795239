#pragma once

#include <cstdint>

namespace wrenmoor::x11 {

// The capture service's error codes; the README's protocol section lists them,
// since they reach the parent in "content:", "start:" and "stopped:" words and
// in screenshot answers.
//
// No capture here: the X server lacks Composite 0.2, RENDER, DAMAGE or XFixes 2,
// or the capture connection could not be opened.
inline constexpr std::int64_t CAPTURE_UNSUPPORTED = -1;
// The capture connection to the X server broke.
inline constexpr std::int64_t CAPTURE_CONNECTION_LOST = -2;
// The staged output no longer drives a CRTC (or was never found by the stream).
inline constexpr std::int64_t CAPTURE_OUTPUT_GONE = -3;
// The X server refused a request the capture needs (redirection, a pixmap).
inline constexpr std::int64_t CAPTURE_REFUSED = -4;
// Another stream of this process is running; the service runs one at a time.
inline constexpr std::int64_t CAPTURE_BUSY = -5;
// The X server is Xwayland: it shows its X clients alone, so a mirror would
// miss every Wayland window and the panel would hide them.
inline constexpr std::int64_t CAPTURE_XWAYLAND = -6;

}  // namespace wrenmoor::x11
