#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/companion/companion.h"

namespace wrenmoor::kwin {

// Pixels between the program's memory files and what a KWin script can read
// and write: a script shows an image from a data URL and encodes a canvas as
// one, and KWin's screenshots come as raw 32-bit rows.

// The most bytes a data URL may hold: a BMP of 16384 × 16384 pixels, base64.
inline constexpr std::size_t LONGEST_DATA_URL = std::size_t{64} * 1024 * 1024;
inline constexpr std::string_view BMP_URL_HEAD = "data:image/bmp;base64,";

std::string base64(const std::vector<unsigned char>& bytes);
// Nothing when `text` holds anything but base64 (padding only at the end).
std::optional<std::vector<unsigned char>> unbase64(std::string_view text);

// `image` (premultiplied ARGB32 in native order, in its memory file) as a
// 32-bit BMP data URL with an alpha mask, straight alpha, top row first.
// Nothing when the file is smaller than its rows or the sizes are beyond reason.
std::optional<std::string> bmpDataUrl(const companion::Pixels& image);

// An image read from a file's bytes: straight RGBA, `width` × 4 bytes a row.
struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> bytes;
};

// The image a BMP data URL holds: 24 or 32 bits a pixel, uncompressed or with
// the usual bit fields, either row order. Nothing for anything else, or for
// an image beyond 16384 pixels a side.
std::optional<Rgba> readBmpDataUrl(std::string_view url);

// KWin's screenshot pixels (QImage formats 4 RGB32, 5 ARGB32 and 6
// ARGB32_Premultiplied: one little-endian uint32 a pixel, `stride` bytes a
// row) as straight RGBA. Nothing for another format or too few bytes.
std::optional<Rgba> fromQImageBytes(const std::vector<unsigned char>& bytes, int width, int height, int stride,
                                    std::uint32_t format);

// Writes `image` at offset 0 of `memory` as the Companion interface promises
// (rows of width × 4 bytes, nothing between them) and says what it wrote.
// Nothing when the file cannot be written.
std::optional<companion::Written> writeRgba(const Rgba& image, int memory);

}  // namespace wrenmoor::kwin
