/*
 * Checks that xsettingsInteger finds a named integer in a settings blob of either byte order, and
 * gives null when the setting is missing, of another type or in a broken blob. Blob builds the
 * input through chained calls that append to one byte vector: header first, then each setting with
 * its value. Nothing ties the count given to header to the settings that follow, so a case can
 * make them disagree. cut and poke then damage the finished bytes at fixed offsets.
 */
#include "platform/x11/windows/xsettings_blob.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenmoor::x11 {
namespace {

enum class Order { lsbFirst, msbFirst };

// Writes an _XSETTINGS_SETTINGS blob as a settings manager would, field by
// field, so that a case can also write one field wrong.
class Blob {
 public:
  explicit Blob(Order order) : order_(order) {}

  Blob& header(std::uint32_t count) {
    // The first byte tells the reader the byte order, 0 or 1. The assignment drops all earlier
    // bytes, so header has to start the chain.
    bytes_ = {static_cast<std::uint8_t>(order_ == Order::msbFirst), 0, 0, 0};
    card32(7);  // serial
    return card32(count);
  }
  Blob& integer(std::string_view name, std::uint32_t value) { return setting(0, name).card32(value); }
  Blob& string(std::string_view name, std::string_view value) {
    setting(1, name).card32(static_cast<std::uint32_t>(value.size()));
    return text(value);
  }
  Blob& colour(std::string_view name) { return setting(2, name).card32(0x11223344).card32(0x55667788); }
  // Appends what all kinds of setting share and leaves the value to the caller, so that a case can
  // follow a type with a short or wrong one.
  Blob& setting(std::uint8_t type, std::string_view name) {
    bytes_.push_back(type);
    bytes_.push_back(0);
    card16(static_cast<std::uint16_t>(name.size()));
    text(name);
    return card32(1);  // last-change serial
  }
  Blob& card16(std::uint16_t value) { return put(value, 2); }
  Blob& card32(std::uint32_t value) { return put(value, 4); }
  // `value` and the padding to the next multiple of four.
  Blob& text(std::string_view value) {
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    // The outer remainder turns a padding of 4 into 0: a 13-byte name gets 3 zeros, a 12-byte
    // string none.
    bytes_.resize(bytes_.size() + (4 - value.size() % 4) % 4, 0);
    return *this;
  }
  Blob& cut(std::size_t size) {
    // The minimum keeps a cut past the end from growing the blob with zeros.
    bytes_.resize(std::min(size, bytes_.size()));
    return *this;
  }
  Blob& poke(std::size_t at, std::uint8_t value) {
    bytes_.at(at) = value;
    return *this;
  }
  std::size_t size() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  Blob& put(std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
      // For 0x0102 in two bytes the shifts are 8, 0 with MSB first (01 02) and 0, 8 with LSB first
      // (02 01).
      const int shift = 8 * (order_ == Order::msbFirst ? size - 1 - i : i);
      bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return *this;
  }

  Order order_;
  std::vector<std::uint8_t> bytes_;
};

constexpr std::string_view ANIMATIONS = "Gtk/EnableAnimations";

TEST(XSettingsBlob, FindsTheIntegerPastOtherSettingsInEitherByteOrder) {
  for (const Order order : {Order::lsbFirst, Order::msbFirst}) {
    SCOPED_TRACE(order == Order::lsbFirst ? "LSB first" : "MSB first");
    Blob blob(order);
    // The wanted setting comes last, so it is found only if each earlier value is stepped over by
    // its own size: 4 + 12 bytes, 8 and 4.
    blob.header(4)
        .string("Net/ThemeName", "Adwaita-dark")  // 12 bytes: no padding
        .colour("Gtk/Colour")
        .integer("Gtk/EnableAnimationsX", 5)  // a longer name is another setting
        .integer(ANIMATIONS, 0);
    EXPECT_EQ(xsettingsInteger(blob.bytes(), ANIMATIONS), 0);
    EXPECT_EQ(xsettingsInteger(blob.bytes(), "Gtk/EnableAnimationsX"), 5);
    EXPECT_EQ(xsettingsInteger(blob.bytes(), "Net/ThemeName"), std::nullopt) << "a string is not an integer";
    // A bare prefix of two stored names must match neither.
    EXPECT_EQ(xsettingsInteger(blob.bytes(), "Gtk/Enable"), std::nullopt);
  }
  Blob negative(Order::lsbFirst);
  negative.header(1).integer(ANIMATIONS, 0xffffffff);
  EXPECT_EQ(xsettingsInteger(negative.bytes(), ANIMATIONS), -1);
}

// What another client wrote may be anything: nothing is read outside the blob,
// and a blob broken before the setting returns null.
TEST(XSettingsBlob, HostileBlobsGiveNothing) {
  const auto after = [](std::uint32_t count) {
    Blob blob(Order::lsbFirst);
    blob.header(count);
    return blob;
  };
  // The cuts below rely on this layout: header 0–11, first name length at 14, name at 16, string
  // length at 36, string at 40, second setting at 48, its value at 76–79.
  const Blob whole = after(2).string("Net/ThemeName", "Adwaita").integer(ANIMATIONS, 0);
  struct Case {
    const char* name;
    Blob blob;
  };
  // Most cases keep a readable ANIMATIONS after the damage, so a reader that carries on wrongly is
  // caught. A length of 0xffffffff plus 1 byte of padding is 0 in 32 bits, which would pass for an
  // empty string.
  const Case cases[] = {
      {"empty", Blob(Order::lsbFirst)},
      {"a byte order byte alone", after(0).cut(1)},
      {"header without its count", after(1).cut(10)},
      {"no settings though one is counted", after(1)},
      {"a huge count and one setting", after(0xffffffff).integer("Other", 1)},
      {"the count says fewer than there are", after(1).integer("Other", 1).integer(ANIMATIONS, 0)},
      {"byte order 2", after(1).integer(ANIMATIONS, 0).poke(0, 2)},
      {"byte order 0xff", after(1).integer(ANIMATIONS, 0).poke(0, 0xff)},
      {"the other byte order than written", Blob(whole).poke(0, 1)},
      {"cut inside the name length", Blob(whole).cut(15)},
      {"cut inside the name", Blob(whole).cut(20)},
      {"cut inside the string's length", Blob(whole).cut(38)},
      {"cut inside the string", Blob(whole).cut(43)},
      {"cut inside the value", Blob(whole).cut(whole.size() - 2)},
      {"a name longer than the blob", after(1).setting(0, ANIMATIONS).card32(0).poke(14, 0xff).poke(15, 0xff)},
      {"a string longer than the blob", after(2).setting(1, "S").card32(0xfffffffc).integer(ANIMATIONS, 0)},
      {"a string length that wraps with its padding",
       after(2).setting(1, "S").card32(0xffffffff).integer(ANIMATIONS, 0)},
      {"an unknown type before it", after(2).setting(3, "X").card32(0).integer(ANIMATIONS, 0)},
      {"a colour cut short", after(2).setting(2, "C").card32(0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xsettingsInteger(c.blob.bytes(), ANIMATIONS), std::nullopt) << c.name;
  }
  // The table's blobs are broken, not mislaid: the whole one reads.
  EXPECT_EQ(xsettingsInteger(whole.bytes(), ANIMATIONS), 0);
}

}  // namespace
}  // namespace wrenmoor::x11
