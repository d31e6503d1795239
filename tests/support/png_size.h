#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

namespace wrenmoor::e2e {

// The width and height in a PNG's header; nothing when the file is no PNG.
inline std::optional<std::pair<std::uint32_t, std::uint32_t>> pngSize(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string head(std::istreambuf_iterator<char>(file), {});
  if (head.size() < 24 || head.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || head.compare(12, 4, "IHDR") != 0)
    return std::nullopt;
  const auto bigEndian = [&head](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(head[at + i]);
    return value;
  };
  return std::pair{bigEndian(16), bigEndian(20)};
}

}  // namespace wrenmoor::e2e
