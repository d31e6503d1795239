#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/dbus/bus_thread.h"
#include "platform/kwin/bitmaps.h"

namespace wrenmoor::kwin {

// What a screenshot gave: its pixels, or why there are none.
struct Screenshot {
  std::optional<Rgba> image;
  std::string why;
};

// Bus thread. Asks KWin for a screenshot of `output` at its pixel size, the
// pointer drawn when `cursor` (org.kde.KWin.ScreenShot2's CaptureScreen,
// which writes raw pixels into a pipe), and hands it to `done` once the
// answer and every byte are in, or when either fails or 10 seconds pass.
// KWin grants it only to a program that an installed .desktop file names
// with X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2.
void captureScreen(dbus::BusThread& bus, const std::string& output, bool cursor, std::function<void(Screenshot)> done);

}  // namespace wrenmoor::kwin
