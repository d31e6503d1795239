/*
 * Converts pictures between memory files, BMP data URLs and raw QImage rows. On the way out,
 * bmpDataUrl reads premultiplied pixels from a memory file, makes them straight, puts a BMP header
 * before them and encodes the result. On the way in, readBmpDataUrl decodes the text, has layoutOf
 * interpret the header and copies the rows into a top-down Rgba. fromQImageBytes produces the same
 * form from screenshots, and writeRgba stores it in a memory file. Input that does not fit gives
 * nullopt instead of a partial image.
 */
#include "platform/kwin/bitmaps.h"

#include <sys/stat.h>

#include <array>
#include <cstring>

#include "platform/companion/pixels.h"

namespace wrenmoor::kwin {
namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t FILE_HEADER = 14;
constexpr std::size_t V4_HEADER = 108;

// Writes the low 16 bits, lowest byte first whatever the host's byte order, as BMP requires: 32
// becomes 20 00 in hex. Higher bits are dropped.
void put16(std::vector<unsigned char>& out, std::uint32_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}

void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  put16(out, v & 0xffffu);
  put16(out, v >> 16);
}

// Reads two bytes without a bounds check, so the caller must know they exist.
std::uint32_t get16(const unsigned char* at) { return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8; }

std::uint32_t get32(const unsigned char* at) { return get16(at) | get16(at + 2) << 16; }

}  // namespace

std::string base64(const std::vector<unsigned char>& bytes) {
  std::string out;
  // Rounds up to whole groups of three: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size, since size - 2 would wrap around for an input of fewer than two
  // bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes make four 6-bit indexes: 42 4D 00 in hex splits into 16, 36, 52 and 0, giving
    // "Qk0A".
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out += ALPHABET[v >> 18];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  // One byte left over fills two characters, the second padded with four zero bits; two bytes fill
  // three characters. The = signs complete the group of four.
  if (i + 1 == bytes.size()) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += ALPHABET[v >> 18];
    out += ALPHABET[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8;
    out += ALPHABET[v >> 18];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Empty text is valid and gives an empty vector. Whitespace and line breaks are refused like any
// other character outside the alphabet.
std::optional<std::vector<unsigned char>> unbase64(std::string_view text) {
  std::array<int, 256> value{};
  // The mark is -1 because 0 is the value of 'A'. '=' keeps -1 too, so padding anywhere but in the
  // last two places is refused in the loop.
  value.fill(-1);
  for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(ALPHABET[i])] = i;
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::vector<unsigned char> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    const int v = value[static_cast<unsigned char>(text[i])];
    if (v < 0) return std::nullopt;
    // Old bits are never cleared: they shift out at the top of the unsigned value, and the cast
    // below keeps just the eight wanted.
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    held += 6;
    // Over a group of four characters held runs 6, 12 to 4, 10 to 2, 8 to 0, giving three bytes.
    // With padding, the bits left over at the end are dropped.
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<unsigned char>(bits >> held));
    }
  }
  return out;
}

std::optional<std::string> bmpDataUrl(const companion::Pixels& image) {
  const int width = image.width;
  const int height = image.height;
  // The size test comes first so that width * 4 is computed only for a width already accepted.
  if (!companion::sensibleSize(width, height) || image.stride < width * 4) return std::nullopt;
  const std::size_t stride = static_cast<std::size_t>(image.stride);
  // The last row needs no padding after it: width 10, height 3 and stride 64 need 64 * 2 + 40 =
  // 168 bytes, not 192.
  const std::size_t size = stride * static_cast<std::size_t>(height - 1) + static_cast<std::size_t>(width) * 4;
  struct stat st {};
  // Asked before the buffer is allocated, so a size the file cannot back costs no memory. The sign
  // is tested before the cast, which would make a negative size huge.
  if (::fstat(image.memory.get(), &st) != 0 || st.st_size < 0 || static_cast<std::size_t>(st.st_size) < size)
    return std::nullopt;
  std::vector<unsigned char> pixels(size);
  if (!companion::readAtStart(image.memory.get(), pixels.data(), size)) return std::nullopt;

  const std::uint32_t rowBytes = static_cast<std::uint32_t>(width) * 4;
  // The output rows are packed, whatever the input stride. At 16384 pixels a side this is 2^30,
  // which still fits 32 bits.
  const std::uint32_t imageBytes = rowBytes * static_cast<std::uint32_t>(height);
  std::vector<unsigned char> bmp;
  bmp.reserve(FILE_HEADER + V4_HEADER + imageBytes);
  bmp.push_back('B');
  bmp.push_back('M');
  put32(bmp, static_cast<std::uint32_t>(FILE_HEADER + V4_HEADER) + imageBytes);
  put32(bmp, 0);
  // Where the pixels start: 14 + 108 = 122 bytes from the beginning.
  put32(bmp, static_cast<std::uint32_t>(FILE_HEADER + V4_HEADER));
  put32(bmp, static_cast<std::uint32_t>(V4_HEADER));
  put32(bmp, static_cast<std::uint32_t>(width));
  put32(bmp, static_cast<std::uint32_t>(-height));  // negative: the top row first
  put16(bmp, 1);
  put16(bmp, 32);
  put32(bmp, 3);  // BI_BITFIELDS
  put32(bmp, imageBytes);
  put32(bmp, 2835);  // 72 dots an inch, as any image without a density
  put32(bmp, 2835);
  put32(bmp, 0);
  put32(bmp, 0);
  // Masks for red, green, blue and alpha, in that order. Stored as little-endian words, they make
  // the bytes of a pixel blue, green, red, alpha, the order pushed in the loop below.
  put32(bmp, 0x00ff0000u);
  put32(bmp, 0x0000ff00u);
  put32(bmp, 0x000000ffu);
  put32(bmp, 0xff000000u);
  put32(bmp, 0x73524742u);                 // LCS_sRGB
  bmp.resize(FILE_HEADER + V4_HEADER, 0);  // colour end points and gammas, unused for sRGB
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = pixels.data() + stride * static_cast<std::size_t>(y);
    for (int x = 0; x < width; ++x) {
      std::uint32_t p = 0;
      // memcpy reads the pixel in native order without needing the row to be aligned.
      std::memcpy(&p, row + static_cast<std::size_t>(x) * 4, 4);
      const std::uint32_t a = p >> 24;
      // Premultiplied to straight, rounded: c × 255 / a.
      const auto straight = [a](std::uint32_t c) {
        // For c = 64 and a = 128: (64 * 255 + 64) / 128 = 128. Adding a / 2 rounds to nearest, the
        // cap catches a colour larger than its alpha, and a fully transparent pixel turns black
        // instead of dividing by zero.
        return a == 0 ? 0u : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a);
      };
      bmp.push_back(static_cast<unsigned char>(straight(p & 0xff)));
      bmp.push_back(static_cast<unsigned char>(straight((p >> 8) & 0xff)));
      bmp.push_back(static_cast<unsigned char>(straight((p >> 16) & 0xff)));
      bmp.push_back(static_cast<unsigned char>(a));
    }
  }
  std::string url(BMP_URL_HEAD);
  url += base64(bmp);
  return url;
}

namespace {

// What a BMP's headers say of its pixels, when this reads them.
struct BmpLayout {
  std::size_t dataAt = 0;
  int width = 0;
  int height = 0;
  bool topDown = false;
  std::size_t bytesPerPixel = 0;
  bool alpha = false;
  std::size_t rowBytes = 0;
};

std::optional<BmpLayout> layoutOf(const std::vector<unsigned char>& bytes) {
  if (bytes.size() < FILE_HEADER + 40 || bytes[0] != 'B' || bytes[1] != 'M') return std::nullopt;
  const unsigned char* b = bytes.data();
  const std::uint32_t header = get32(b + 14);
  const auto width = static_cast<std::int32_t>(get32(b + 18));
  const auto rawHeight = static_cast<std::int32_t>(get32(b + 22));
  const std::uint32_t bits = get16(b + 28);
  const std::uint32_t compression = get32(b + 30);
  // INT32_MIN has no positive counterpart, so negating it below would overflow.
  if (header < 40 || get16(b + 26) != 1 || rawHeight == INT32_MIN) return std::nullopt;
  BmpLayout layout{get32(b + 10), width, rawHeight < 0 ? -rawHeight : rawHeight, rawHeight < 0, bits / 8, false, 0};
  if (!companion::sensibleSize(layout.width, layout.height) || (bits != 24 && bits != 32)) return std::nullopt;
  if (compression == 3) {
    // Bit fields: only the usual byte order, as Qt and this file's writer make it.
    const std::size_t masksAt = FILE_HEADER + (header >= 52 ? 40 : header);
    if (bits != 32 || bytes.size() < masksAt + 12 || get32(b + masksAt) != 0x00ff0000u ||
        get32(b + masksAt + 4) != 0x0000ff00u || get32(b + masksAt + 8) != 0x000000ffu)
      return std::nullopt;
    layout.alpha = header >= 56 && get32(b + FILE_HEADER + 52) == 0xff000000u;
  } else if (compression != 0) {
    return std::nullopt;
  }
  // BMP rows are padded to four bytes: three pixels at 24 bits are 72 bits, and (72 + 31) / 32 * 4
  // = 12 bytes, of which 9 are used.
  layout.rowBytes = (static_cast<std::size_t>(bits) * static_cast<std::size_t>(width) + 31) / 32 * 4;
  // The offset is compared first so that the subtraction cannot wrap around. The last row must be
  // present with its padding.
  if (layout.dataAt > bytes.size() ||
      bytes.size() - layout.dataAt < layout.rowBytes * static_cast<std::size_t>(layout.height))
    return std::nullopt;
  return layout;
}

}  // namespace

std::optional<Rgba> readBmpDataUrl(std::string_view url) {
  // The length is tested before decoding, which bounds the memory the decoder may take.
  if (url.size() > LONGEST_DATA_URL || !url.starts_with(BMP_URL_HEAD)) return std::nullopt;
  const auto bytes = unbase64(url.substr(BMP_URL_HEAD.size()));
  if (!bytes) return std::nullopt;
  const auto layout = layoutOf(*bytes);
  if (!layout) return std::nullopt;
  const int width = layout->width;
  const int height = layout->height;
  Rgba image{width, height, std::vector<unsigned char>(static_cast<std::size_t>(width) * 4 * height)};
  for (int y = 0; y < height; ++y) {
    // Without a negative height the bottom row is stored first: in an image of height 3, output
    // row 0 comes from file row 2.
    const int fileRow = layout->topDown ? y : height - 1 - y;
    const unsigned char* in = bytes->data() + layout->dataAt + layout->rowBytes * static_cast<std::size_t>(fileRow);
    unsigned char* out = image.bytes.data() + static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(y);
    for (int x = 0; x < width; ++x, in += layout->bytesPerPixel, out += 4) {
      // The file holds blue, green, red; the result wants red, green, blue.
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      // Without an alpha mask the pixel is opaque, and a fourth byte, if there is one, is ignored.
      // That includes uncompressed 32-bit images.
      out[3] = layout->alpha ? in[3] : 255;
    }
  }
  return image;
}

std::optional<Rgba> fromQImageBytes(const std::vector<unsigned char>& bytes, int width, int height, int stride,
                                    std::uint32_t format) {
  if (!companion::sensibleSize(width, height) || stride < width * 4 || (format != 4 && format != 5 && format != 6))
    return std::nullopt;
  const std::size_t rowStride = static_cast<std::size_t>(stride);
  // As in bmpDataUrl, the last row may end without its padding.
  if (bytes.size() < rowStride * static_cast<std::size_t>(height - 1) + static_cast<std::size_t>(width) * 4)
    return std::nullopt;
  Rgba image{width, height, std::vector<unsigned char>(static_cast<std::size_t>(width) * 4 * height)};
  for (int y = 0; y < height; ++y) {
    const unsigned char* in = bytes.data() + rowStride * static_cast<std::size_t>(y);
    unsigned char* out = image.bytes.data() + static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(y);
    for (int x = 0; x < width; ++x, in += 4, out += 4) {
      const std::uint32_t p = get32(in);
      // In RGB32 the top byte carries no alpha, so it is replaced by 255.
      const std::uint32_t a = format == 4 ? 255 : p >> 24;
      const auto channel = [a, format](std::uint32_t c) {
        // Only format 6 is premultiplied; the colours of the other two pass through unchanged.
        if (format != 6) return c;
        return a == 0 ? 0u : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a);
      };
      out[0] = static_cast<unsigned char>(channel((p >> 16) & 0xff));
      out[1] = static_cast<unsigned char>(channel((p >> 8) & 0xff));
      out[2] = static_cast<unsigned char>(channel(p & 0xff));
      out[3] = static_cast<unsigned char>(a);
    }
  }
  return image;
}

// The rows are packed, so the stride is width * 4, and the excluded list is left empty. The
// descriptor is not closed here.
std::optional<companion::Written> writeRgba(const Rgba& image, int memory) {
  if (!companion::writeAtStart(memory, image.bytes.data(), image.bytes.size())) return std::nullopt;
  return companion::Written{image.width, image.height, image.width * 4, {}};
}

}  // namespace wrenmoor::kwin
