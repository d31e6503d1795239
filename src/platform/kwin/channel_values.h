#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wrenmoor::kwin {

// An argument of a request to the script, sent as a D-Bus variant: the types
// a KWin script reads back as they are (numbers, booleans, strings, and a
// list of window numbers as an array).
using Argument = std::variant<bool, std::int32_t, std::uint32_t, double, std::string, std::vector<std::uint32_t>>;

// Appends `arguments` to `m` as the contents of an `av`; a negative errno
// when sd-bus refuses.
int appendArguments(sd_bus_message* m, const std::vector<Argument>& arguments);

// A value the script sent, as a script has them: a script's numbers reach the
// bus as int32 when whole and in range, else as doubles, its arrays as `av`.
struct Item {
  std::variant<bool, double, std::string, std::vector<Item>> value;

  const bool* boolean() const { return std::get_if<bool>(&value); }
  const double* number() const { return std::get_if<double>(&value); }
  const std::string* text() const { return std::get_if<std::string>(&value); }
  const std::vector<Item>* list() const { return std::get_if<std::vector<Item>>(&value); }
};

// How much a reply may hold: far beyond any desktop's windows and monitors,
// and within a frame's data URL.
inline constexpr int DEEPEST_ITEM = 4;
inline constexpr std::size_t MOST_ITEMS = 200000;

// Reads an `av` that `m` is positioned at. Nothing when a value is of another
// type, nested deeper than DEEPEST_ITEM, or there are more than MOST_ITEMS
// values in all.
std::optional<std::vector<Item>> readItems(sd_bus_message* m);

// A whole number within [low, high] that `item` holds, if it holds one.
std::optional<std::int64_t> wholeIn(const Item& item, std::int64_t low, std::int64_t high);
// A finite number that `item` holds, if it holds one.
std::optional<double> finiteIn(const Item& item, double low, double high);

}  // namespace wrenmoor::kwin
