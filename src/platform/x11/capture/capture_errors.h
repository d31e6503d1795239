#pragma once

#include <cstdint>

#include "platform/capture_service.h"

namespace wrenmoor::x11 {

// Why the capture failed. The values are the codes the README's protocol
// section lists, since they reach the parent in "content:", "start:" and
// "stopped:" words and in screenshot answers.
enum class CaptureFailure : std::int64_t {
  // No capture here: the X server lacks Composite 0.2, RENDER 0.10, DAMAGE or
  // XFixes 2, or it could not be reached.
  Unsupported = -1,
  // The connection to the X server broke.
  ConnectionLost = -2,
  // The staged output no longer drives a CRTC (or was never found by the stream).
  OutputGone = -3,
  // The X server refused a request the capture needs (redirection, a pixmap).
  Refused = -4,
  // Another stream of this process is running; the service runs one at a time.
  Busy = -5,
  // The X server is Xwayland: it shows its X clients alone, so a mirror would
  // miss every Wayland window and the panel would hide them.
  Xwayland = -6,
};

inline CaptureError errorOf(CaptureFailure failure) { return {static_cast<std::int64_t>(failure)}; }

}  // namespace wrenmoor::x11
