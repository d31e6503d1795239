/*
 * Turns a cairo image into an in-memory PNG and, through writePng, into a file. Each pixel row is
 * converted into one reused buffer and handed to libspng, which builds the encoded file in memory.
 * Cairo stores colours multiplied by alpha while PNG wants them straight, so translucent pixels go
 * through a lookup table on the way.
 */
#include "stage/png.h"

#include <spng.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/diagnostics.h"
#include "stage/file_replace.h"

namespace wrenmoor {
namespace {

using SpngContext = std::unique_ptr<spng_ctx, Free<spng_ctx_free>>;

// Fast deflate without row filters: about as small as the screen content
// allows and several times faster than the defaults (see bench/png_bench).
constexpr int COMPRESSION_LEVEL = 1;

// straight[a][c]: a channel c premultiplied by alpha a, divided out again and
// rounded, as one table lookup instead of a division per channel.
const std::array<std::array<std::uint8_t, 256>, 256>& straightTable() {
  // Built on first use; the language makes this initialisation thread-safe, so concurrent encodes
  // share one table.
  static const auto table = [] {
    std::array<std::array<std::uint8_t, 256>, 256> t{};
    // Row 0 stays zero, so fully transparent pixels come out black without a division by zero. For
    // a = 128 and c = 64 the entry is (16320 + 64) / 128 = 128; a c above a would pass 255 and is
    // capped.
    for (unsigned a = 1; a < 256; ++a)
      for (unsigned c = 0; c < 256; ++c) t[a][c] = static_cast<std::uint8_t>(std::min(255u, (c * 255 + a / 2) / a));
    return t;
  }();
  return table;
}

// One row of cairo's native-endian 32-bit pixels into PNG channel order.
void convertRow(const unsigned char* from, int width, bool alpha, std::uint8_t* to) {
  const auto& straight = straightTable();
  for (int x = 0; x < width; ++x) {
    std::uint32_t pixel;
    // Copied rather than cast, so the byte pointer needs no particular alignment; the shifts then
    // work on the value, whatever the byte order.
    std::memcpy(&pixel, from + static_cast<std::ptrdiff_t>(4) * x, 4);
    const auto r = static_cast<std::uint8_t>(pixel >> 16);
    const auto g = static_cast<std::uint8_t>(pixel >> 8);
    const auto b = static_cast<std::uint8_t>(pixel);
    if (!alpha) {
      to[0] = r, to[1] = g, to[2] = b;
      to += 3;
      continue;
    }
    const auto a = static_cast<std::uint8_t>(pixel >> 24);
    if (a == 255) {
      to[0] = r, to[1] = g, to[2] = b;
    } else {
      to[0] = straight[a][r], to[1] = straight[a][g], to[2] = straight[a][b];
    }
    to[3] = a;
    to += 4;
  }
}

}  // namespace

std::optional<PngBytes> encodePng(cairo_surface_t* image) {
  if (!image || cairo_surface_get_type(image) != CAIRO_SURFACE_TYPE_IMAGE) return std::nullopt;
  const cairo_format_t format = cairo_image_surface_get_format(image);
  if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return std::nullopt;
  // Pending drawing must reach the pixels before they are read directly.
  cairo_surface_flush(image);
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  const unsigned char* pixels = cairo_image_surface_get_data(image);
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(image));
  if (width <= 0 || height <= 0 || !pixels) return std::nullopt;
  const bool alpha = format == CAIRO_FORMAT_ARGB32;

  const SpngContext context(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!context) return std::nullopt;
  spng_ctx* ctx = context.get();
  spng_ihdr header{};
  header.width = static_cast<std::uint32_t>(width);
  header.height = static_cast<std::uint32_t>(height);
  header.bit_depth = 8;
  header.color_type = alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  // Any nonzero status is a failure. The encode call gets no pixels: it only starts a progressive
  // image, so the options and header must be set before it.
  if (spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1) ||
      spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, COMPRESSION_LEVEL) ||
      spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING) || spng_set_ihdr(ctx, &header) ||
      spng_encode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE))
    return std::nullopt;
  // Row by row: one row's worth of converted pixels instead of a whole copy.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * (alpha ? 4 : 3));
  for (int y = 0; y < height; ++y) {
    // Rows lie a stride apart, which may be more than their pixels take.
    convertRow(pixels + static_cast<std::size_t>(y) * stride, width, alpha, row.data());
    const int status = spng_encode_row(ctx, row.data(), row.size());
    // This status comes with the last row and means the image is complete, not that it failed.
    if (status == SPNG_EOI) break;
    if (status != 0) return std::nullopt;
  }
  std::size_t size = 0;
  int error = 0;
  // Ownership of the buffer passes to this function: PngBytes frees it on success, the branch
  // below on error.
  auto* data = static_cast<unsigned char*>(spng_get_png_buffer(ctx, &size, &error));
  if (!data || error) {
    std::free(data);
    return std::nullopt;
  }
  return PngBytes(data, size);
}

bool writePng(cairo_surface_t* image, const std::string& path) {
  const auto png = encodePng(image);
  if (!png) {
    diagnose("no PNG written to " + cutText(path) + ": " + (image ? "the image cannot be encoded" : "no image"));
    return false;
  }
  if (const auto why = replaceFile(path, png->bytes())) {
    diagnose("no PNG written to " + cutText(path) + ": " + *why);
    return false;
  }
  return true;
}

}  // namespace wrenmoor
