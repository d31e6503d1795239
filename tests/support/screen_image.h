#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/deadline.h"
#include "support/xvfb.h"

namespace wrenmoor::e2e {

struct Rgb {
  int red = 0, green = 0, blue = 0;
};

std::ostream& operator<<(std::ostream& out, const Rgb& c);

// Pixels as 0x00RRGGBB (or premultiplied 0xAARRGGBB from a PNG), rows from the top.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  Rgb at(int x, int y) const {
    const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
    return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
  }
};

// Whether `c` is within `tolerance` of `colour` (0xRRGGBB) in every channel.
bool near(const Rgb& c, std::uint32_t colour, int tolerance = 24);
// How many pixels of `image` are near `colour`.
int countOf(const Image& image, std::uint32_t colour, int tolerance = 24);

// A PNG file's pixels, or nothing when it is no PNG.
std::optional<Image> readPng(const std::string& path);
// Writes `image` where a failing test names it, so that a person can look; gives the path.
std::string savePng(const Image& image, const std::string& name);
// What the screen shows in `area` of the root window, every window included.
Image grabRoot(const XConnection& x, xcb_rectangle_t area);
// Waits until the server has carried out every request sent on `x` so far.
void sync(const XConnection& x);
// Polls `check` until it gives an empty string or `deadline` passes; gives the
// last complaint then.
std::string awaitCheck(const std::function<std::string()>& check, Deadline deadline);

}  // namespace wrenmoor::e2e
