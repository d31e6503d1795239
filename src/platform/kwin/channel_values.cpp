/*
 * Moves lists of loosely typed values in and out of D-Bus messages as arrays of variants.
 * appendArguments wraps each value in a variant of its own type; readItems goes the other way,
 * building a tree of Items through ItemReader, which limits depth and number. Incoming numbers all
 * become double, so wholeIn and finiteIn are there to test one for range, and for being whole,
 * before it is used.
 */
#include "platform/kwin/channel_values.h"

#include <cmath>
#include <type_traits>

namespace wrenmoor::kwin {
namespace {

int appendOne(sd_bus_message* m, const Argument& argument) {
  return std::visit(
      [m](const auto& v) -> int {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          // sd-bus takes a boolean as an int from its varargs.
          return sd_bus_message_append(m, "v", "b", int{v});
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
          return sd_bus_message_append(m, "v", "i", v);
        } else if constexpr (std::is_same_v<T, std::uint32_t>) {
          return sd_bus_message_append(m, "v", "u", v);
        } else if constexpr (std::is_same_v<T, double>) {
          return sd_bus_message_append(m, "v", "d", v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return sd_bus_message_append(m, "v", "s", v.c_str());
        } else {
          // What remains is the list of unsigned ids. The variant is opened by hand so that the
          // array can be added in one block, sized in bytes; a failed step skips the rest and its
          // error is returned.
          int r = sd_bus_message_open_container(m, 'v', "au");
          if (r >= 0) r = sd_bus_message_append_array(m, 'u', v.data(), v.size() * sizeof(std::uint32_t));
          if (r >= 0) r = sd_bus_message_close_container(m);
          return r;
        }
      },
      argument);
}

// Serves one message: count_ adds up over all nested lists, so splitting items among sublists does
// not get round the limit.
class ItemReader {
 public:
  explicit ItemReader(sd_bus_message* m) : m_(m) {}

  // Reads the `av` at the message's position into `items`; false when it
  // holds anything else or too much.
  bool readList(std::vector<Item>& items, int depth) {
    // The outermost list has depth 0. The bound keeps hostile nesting from exhausting the stack,
    // since readList and readVariant call each other.
    if (depth > DEEPEST_ITEM || sd_bus_message_enter_container(m_, 'a', "v") <= 0) return false;
    for (;;) {
      const int r = sd_bus_message_at_end(m_, false);
      if (r < 0) return false;
      if (r > 0) break;
      // Counted before the item is read. A nested list counts as one item itself, besides what it
      // holds.
      if (++count_ > MOST_ITEMS) return false;
      Item item;
      if (!readVariant(item, depth)) return false;
      items.push_back(std::move(item));
    }
    return sd_bus_message_exit_container(m_) >= 0;
  }

 private:
  bool readVariant(Item& item, int depth) {
    char type = 0;
    const char* contents = nullptr;
    // The variant's signature has to be known before it can be entered, so it is peeked at first.
    if (sd_bus_message_peek_type(m_, &type, &contents) <= 0 || type != 'v' || contents == nullptr) return false;
    const std::string_view inside = contents;
    if (sd_bus_message_enter_container(m_, 'v', contents) <= 0) return false;
    bool ok = false;
    if (inside == "av") {
      std::vector<Item> list;
      ok = readList(list, depth + 1);
      item.value = std::move(list);
    } else if (inside.size() == 1) {
      // Other signatures, such as "as", leave ok false, which makes the whole read fail.
      ok = readBasic(item, inside[0]);
    }
    // After a failure the container is not left, so the read position is undefined for callers;
    // the failure passes up and ends the read.
    return ok && sd_bus_message_exit_container(m_) >= 0;
  }

  bool readBasic(Item& item, char type) {
    switch (type) {
      case 'b': {
        int v = 0;
        if (sd_bus_message_read_basic(m_, 'b', &v) < 0) return false;
        item.value = v != 0;
        return true;
      }
      case 'i': {
        std::int32_t v = 0;
        if (sd_bus_message_read_basic(m_, 'i', &v) < 0) return false;
        item.value = double(v);
        return true;
      }
      case 'u': {
        std::uint32_t v = 0;
        if (sd_bus_message_read_basic(m_, 'u', &v) < 0) return false;
        item.value = double(v);
        return true;
      }
      case 'x': {
        std::int64_t v = 0;
        if (sd_bus_message_read_basic(m_, 'x', &v) < 0) return false;
        // A double holds whole numbers exactly up to 2^53; larger ones are rounded to the nearest
        // it can represent.
        item.value = double(v);
        return true;
      }
      case 'd': {
        double v = 0;
        if (sd_bus_message_read_basic(m_, 'd', &v) < 0) return false;
        item.value = v;
        return true;
      }
      case 's': {
        const char* v = nullptr;
        if (sd_bus_message_read_basic(m_, 's', &v) < 0 || v == nullptr) return false;
        // Copied, because the pointer refers to the message's memory.
        item.value = std::string(v);
        return true;
      }
      default:
        return false;
    }
  }

  sd_bus_message* m_;
  std::size_t count_ = 0;
};

}  // namespace

// An empty list still sends an empty array. On a negative result the container may still be open,
// so the message should be dropped, not sent.
int appendArguments(sd_bus_message* m, const std::vector<Argument>& arguments) {
  int r = sd_bus_message_open_container(m, 'a', "v");
  for (const Argument& argument : arguments) {
    if (r < 0) break;
    r = appendOne(m, argument);
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// Items read before a failure are thrown away, so a caller never sees half a list.
std::optional<std::vector<Item>> readItems(sd_bus_message* m) {
  std::vector<Item> items;
  ItemReader reader(m);
  if (!reader.readList(items, 0)) return std::nullopt;
  return items;
}

std::optional<std::int64_t> wholeIn(const Item& item, std::int64_t low, std::int64_t high) {
  const double* v = item.number();
  // The whole-number test lets 3.0 through and refuses 3.5. NaN and infinities are refused before
  // the cast, which is undefined for them.
  if (v == nullptr || !std::isfinite(*v) || std::trunc(*v) != *v) return std::nullopt;
  if (*v < double(low) || *v > double(high)) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

std::optional<double> finiteIn(const Item& item, double low, double high) {
  const double* v = item.number();
  // Both bounds are included. The finite test is needed because NaN compares false with everything
  // and would pass the range test.
  if (v == nullptr || !std::isfinite(*v) || *v < low || *v > high) return std::nullopt;
  return *v;
}

}  // namespace wrenmoor::kwin
