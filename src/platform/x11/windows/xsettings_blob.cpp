/*
 * Walks the settings of an XSETTINGS blob in order until the integer asked for turns up. Settings
 * differ in length, so each one before it is parsed just far enough to find where the next begins.
 * BlobReader holds the single read position: a successful read moves it on, and the first failed
 * one ends the search with nothing.
 */
#include "platform/x11/windows/xsettings_blob.h"

namespace wrenmoor::x11 {
namespace {

enum class SettingType : std::uint8_t { Integer = 0, String = 1, Colour = 2 };

// Reads the blob's fields in the byte order its first byte names; every read
// checks the length first.
class BlobReader {
 public:
  explicit BlobReader(std::span<const std::uint8_t> blob) : blob_(blob) {}

  // Has to come before any card16 or card32, which depend on the order found here. The 3 bytes
  // skipped are unused.
  bool readByteOrder() {
    const auto order = byte();
    if (!order || *order > 1) return false;
    mostSignificantFirst_ = *order == 1;
    return skip(3);
  }
  std::optional<std::uint8_t> byte() {
    if (blob_.size() - at_ < 1) return std::nullopt;
    return blob_[at_++];
  }
  std::optional<std::uint16_t> card16() {
    const auto value = unsignedOf(2);
    if (!value) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
  }
  std::optional<std::uint32_t> card32() { return unsignedOf(4); }
  // The result points into the blob and copies nothing, so it lasts only as long as the blob's
  // memory.
  std::optional<std::string_view> text(std::size_t length) {
    if (blob_.size() - at_ < length) return std::nullopt;
    const std::string_view result(reinterpret_cast<const char*>(blob_.data() + at_), length);
    at_ += length;
    return result;
  }
  bool skip(std::size_t count) {
    if (blob_.size() - at_ < count) return false;
    at_ += count;
    return true;
  }
  // Skips the padding after `length` bytes up to the next multiple of 4.
  bool skipPadding(std::size_t length) { return skip((4 - length % 4) % 4); }

 private:
  std::optional<std::uint32_t> unsignedOf(std::size_t size) {
    if (blob_.size() - at_ < size) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
      // Bytes 01 02 give 0x0102 = 258 with the most significant first; otherwise the index runs 1,
      // 0 and they give 0x0201 = 513.
      const std::size_t index = mostSignificantFirst_ ? i : size - 1 - i;
      value = value << 8 | blob_[at_ + index];
    }
    at_ += size;
    return value;
  }

  std::span<const std::uint8_t> blob_;
  // Never beyond blob_.size(), so the `size() - at_` in the checks cannot wrap.
  std::size_t at_ = 0;
  bool mostSignificantFirst_ = false;
};

}  // namespace

std::optional<std::int32_t> xsettingsInteger(std::span<const std::uint8_t> blob, std::string_view name) {
  BlobReader reader(blob);
  if (!reader.readByteOrder() || !reader.card32() /* serial */) return std::nullopt;
  const auto count = reader.card32();
  if (!count) return std::nullopt;
  // `count` is the blob's own claim, but a pass that runs out of bytes returns, so a count too
  // large ends with the data.
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto type = reader.byte();
    if (!type || !reader.skip(1)) return std::nullopt;
    const auto nameLength = reader.card16();
    if (!nameLength) return std::nullopt;
    const auto settingName = reader.text(*nameLength);
    // The name's length leaves out its padding: 20 bytes are followed by none, 18 by 2.
    if (!settingName || !reader.skipPadding(*nameLength) || !reader.card32() /* last-change serial */)
      return std::nullopt;
    switch (static_cast<SettingType>(*type)) {
      case SettingType::Integer: {
        const auto value = reader.card32();
        if (!value) return std::nullopt;
        if (*settingName == name) return static_cast<std::int32_t>(*value);
        break;
      }
      case SettingType::String: {
        const auto length = reader.card32();
        if (!length || !reader.skip(*length) || !reader.skipPadding(*length)) return std::nullopt;
        break;
      }
      case SettingType::Colour:
        if (!reader.skip(8)) return std::nullopt;
        break;
      default:
        return std::nullopt;  // an unknown type's length cannot be known
    }
  }
  return std::nullopt;
}

}  // namespace wrenmoor::x11
