/*
 * Checks the pixel conversions of the KWin platform code: base64, BMP data URLs in both
 * directions, raw screenshot bytes to RGBA, and RGBA to a file descriptor. Pixels go in through
 * in-memory files or a BMP built by hand, and come out as R, G, B, A bytes with straight alpha,
 * top row first, which the tests compare with literal values. The refusal tests pass input with a
 * single fault, so that a failure points at one check.
 */
#include "platform/kwin/bitmaps.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace wrenmoor::kwin {
namespace {

// The words land in the machine's byte order, so on little-endian 0xAARRGGBB lies in memory as B,
// G, R, A. The caller gets the only owner of the file.
UniqueFd memoryWith(const std::vector<std::uint32_t>& pixels) {
  UniqueFd fd(memfd_create("test", MFD_CLOEXEC));
  const auto size = static_cast<ssize_t>(pixels.size() * 4);
  EXPECT_EQ(::write(fd.get(), pixels.data(), static_cast<std::size_t>(size)), size);
  return fd;
}

// Seeking to the end gives the size and moves the file offset; pread takes its own position and so
// still reads from byte 0.
std::vector<unsigned char> fileOf(int fd) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)));
  EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  return bytes;
}

void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// A BMP as Qt writes a canvas: 24 bits a pixel, the bottom row first, rows
// padded to 4 bytes.
std::string qtStyleBmp(int width, int height, const std::vector<std::uint32_t>& rgb) {
  // Rounds up to a multiple of 4: a width of 3 needs 9 bytes and gets 12.
  const std::size_t row = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  std::vector<unsigned char> b = {'B', 'M'};
  put32(b, static_cast<std::uint32_t>(54 + row * height));
  put32(b, 0);
  // The pixels start after the 14-byte file header and the 40-byte info header.
  put32(b, 54);
  put32(b, 40);
  put32(b, static_cast<std::uint32_t>(width));
  put32(b, static_cast<std::uint32_t>(height));
  // Two 16-bit fields, low byte first: one plane, 24 bits a pixel.
  b.push_back(1), b.push_back(0), b.push_back(24), b.push_back(0);
  // The first of these zeros is the compression field: plain, uncompressed rows.
  for (int i = 0; i < 6; ++i) put32(b, 0);
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p =
          rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
      b.push_back(static_cast<unsigned char>(p));
      b.push_back(static_cast<unsigned char>(p >> 8));
      b.push_back(static_cast<unsigned char>(p >> 16));
    }
    b.resize(b.size() + row - static_cast<std::size_t>(width) * 3, 0);
  }
  return std::string(BMP_URL_HEAD) + base64(b);
}

TEST(Base64, RoundTripsEveryLengthAndRefusesWhatIsNotBase64) {
  // The fixed seed gives the same bytes on every run.
  std::mt19937 random(7);
  for (std::size_t size = 0; size < 40; ++size) {
    std::vector<unsigned char> bytes(size);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    const std::string text = base64(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(unbase64(text), bytes) << size;
  }
  // In turn: a length that is no multiple of 4, padding before a digit, a character outside the
  // alphabet, one digit (6 bits, less than a byte), and white space twice.
  for (const char* bad : {"abc", "ab=c", "a$==", "A===", "Zm9v\n", "Zm9v YmFy"}) EXPECT_FALSE(unbase64(bad)) << bad;
}

TEST(BmpDataUrl, CarriesPremultipliedPixelsAsStraightOnes) {
  // Premultiplied ARGB: opaque red, half-covered green, a clear pixel, a
  // quarter-covered grey; two rows, the second with padding in its stride.
  const std::vector<std::uint32_t> pixels = {0xffff0000, 0x80008000, 0x00000000, 0x40202020, 0xdeadbeef,
                                             0xff0000ff, 0xff00ff00, 0x80800000, 0x40404040, 0xdeadbeef};
  // A row is 20 bytes, five words for four pixels; the fifth, 0xdeadbeef, must not reach the
  // image.
  companion::Pixels image{memoryWith(pixels), 4, 2, 20};
  const auto url = bmpDataUrl(image);
  ASSERT_TRUE(url);
  const auto read = readBmpDataUrl(*url);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->width, 4);
  ASSERT_EQ(read->height, 2);
  // Colour is c × 255 / a, rounded: green 128 at alpha 128 gives 255, grey 32 at alpha 64 gives
  // 127.5 and so 128. The clear pixel, where a is 0, stays all zero.
  const std::vector<unsigned char> expected = {255, 0, 0,   255, 0, 255, 0, 128, 0,   0, 0, 0,   128, 128, 128, 64,
                                               0,   0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 128, 255, 255, 255, 64};
  EXPECT_EQ(read->bytes, expected);
}

TEST(BmpDataUrl, RefusesAFileShorterThanItsRows) {
  // Two rows of 8 bytes need 16, and the file has 12.
  companion::Pixels image{memoryWith({1, 2, 3}), 2, 2, 8};
  EXPECT_FALSE(bmpDataUrl(image));
  // Here the file is long enough, but a stride of 4 cannot hold two pixels of 4 bytes.
  companion::Pixels narrow{memoryWith({1, 2, 3, 4}), 2, 2, 4};
  EXPECT_FALSE(bmpDataUrl(narrow));
}

TEST(ReadBmpDataUrl, ReadsQtsCanvasImagesTopRowFirst) {
  const std::vector<std::uint32_t> rgb = {0x102030, 0x405060, 0x708090, 0xa0b0c0, 0xd0e0f0, 0x010203};
  const auto read = readBmpDataUrl(qtStyleBmp(3, 2, rgb));
  ASSERT_TRUE(read);
  const std::vector<unsigned char> expected = {0x10, 0x20, 0x30, 255, 0x40, 0x50, 0x60, 255, 0x70, 0x80, 0x90, 255,
                                               0xa0, 0xb0, 0xc0, 255, 0xd0, 0xe0, 0xf0, 255, 0x01, 0x02, 0x03, 255};
  EXPECT_EQ(read->bytes, expected);
}

TEST(ReadBmpDataUrl, RefusesWhatItCannotRead) {
  const std::string good = qtStyleBmp(3, 2, std::vector<std::uint32_t>(6, 0x808080));
  const auto bytes = *unbase64(good.substr(BMP_URL_HEAD.size()));
  const auto changed = [&bytes](std::size_t at, std::uint32_t value, int width = 4) {
    auto b = bytes;
    for (int i = 0; i < width; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
    return std::string(BMP_URL_HEAD) + base64(b);
  };
  auto truncated = bytes;
  // The lost byte is padding of the last stored row, so a row counts as whole only with its
  // padding.
  truncated.resize(bytes.size() - 1);
  // Offsets into the BMP headers: 10 where the pixels start, 18 width, 22 height, 26 planes, 28
  // bits a pixel, 30 compression. A negative height means top row first, so the limit must hold
  // for its magnitude.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not a data URL", "data:image/png;base64," + good.substr(BMP_URL_HEAD.size())},
      {"not base64", std::string(BMP_URL_HEAD) + "####"},
      {"no BMP", std::string(BMP_URL_HEAD) + base64({'P', 'K', 3, 4})},
      {"rows missing", std::string(BMP_URL_HEAD) + base64(truncated)},
      {"no width", changed(18, 0)},
      {"too wide", changed(18, 20000)},
      {"too tall", changed(22, static_cast<std::uint32_t>(-20000))},
      {"16 bits a pixel", changed(28, 16, 2)},
      {"run-length coded", changed(30, 1)},
      {"pixels beyond the file", changed(10, 0xffffff00u)},
      {"two planes", changed(26, 2, 2)},
  };
  for (const auto& [why, url] : cases) EXPECT_FALSE(readBmpDataUrl(url)) << why;
  // The unchanged file is read, so each refusal above comes from its one change.
  EXPECT_TRUE(readBmpDataUrl(good));
}

TEST(FromQImageBytes, ReadsKWinsScreenshotFormats) {
  // One pixel a format: little-endian uint32 B, G, R, A.
  const std::vector<unsigned char> pixel = {0x20, 0x40, 0x60, 0x80};
  const std::vector<std::pair<std::uint32_t, std::vector<unsigned char>>> cases = {
      {4, {0x60, 0x40, 0x20, 255}},   // RGB32: opaque whatever the top byte
      {5, {0x60, 0x40, 0x20, 0x80}},  // ARGB32: straight already
      {6, {0xbf, 0x80, 0x40, 0x80}},  // premultiplied: c × 255 / a, rounded
  };
  for (const auto& [format, expected] : cases) {
    const auto image = fromQImageBytes(pixel, 1, 1, 4, format);
    ASSERT_TRUE(image) << format;
    EXPECT_EQ(image->bytes, expected) << format;
  }
  // An unsupported format, then 4 bytes where two pixels need 8, then a stride shorter than one
  // pixel.
  EXPECT_FALSE(fromQImageBytes(pixel, 1, 1, 4, 3));
  EXPECT_FALSE(fromQImageBytes(pixel, 2, 1, 8, 5));
  EXPECT_FALSE(fromQImageBytes(pixel, 1, 1, 2, 5));
}

TEST(WriteRgba, WritesRowsWithoutGapsAndSaysSo) {
  UniqueFd memory(memfd_create("frame", MFD_CLOEXEC));
  const Rgba image{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  const auto written = writeRgba(image, memory.get());
  ASSERT_TRUE(written);
  EXPECT_EQ(written->width, 2);
  EXPECT_EQ(written->height, 1);
  EXPECT_EQ(written->stride, 8);
  // Compares the whole file, so surplus bytes at the end fail too.
  EXPECT_EQ(fileOf(memory.get()), image.bytes);
}

}  // namespace
}  // namespace wrenmoor::kwin
