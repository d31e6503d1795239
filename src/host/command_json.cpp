#include "host/command_json.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace wrenmoor {
namespace {

using nlohmann::json;

// Received values are only ever read in place through these: copying, dumping or
// comparing a json value recurses, which a deeply nested value given to the
// readers would turn into a stack overflow.
const json* member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* textOf(const json* value) {
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::optional<bool> booleanOf(const json* value) {
  if (value && value->is_boolean()) return value->get<bool>();
  return std::nullopt;
}

std::set<WindowId> windowsOf(const json& list) {
  std::vector<WindowId> kept;
  kept.reserve(list.size());
  for (const json& entry : list) {
    const auto v = num(&entry);
    if (v && *v > 0 && *v < 4294967295.0) kept.push_back(WindowId{static_cast<std::uint32_t>(*v)});
  }
  // Sorted, every window goes in at the end of the set without a search: half
  // the time of inserting a long list in the parent's order.
  std::sort(kept.begin(), kept.end());
  return std::set<WindowId>(kept.begin(), kept.end());
}

std::optional<Command> stageCommand(const json& object) {
  const auto pic = rectOf(member(object, "pic"));
  if (!pic) return std::nullopt;
  StageCommand command{*pic, std::nullopt};
  if (const json* exclude = member(object, "exclude"); exclude && exclude->is_array())
    command.exclude = windowsOf(*exclude);
  return command;
}

PointerCommand pointerCommand(const json& object) {
  PointerCommand command;
  command.on = booleanOf(member(object, "on")).value_or(false);
  command.x = num(member(object, "x"));
  command.y = num(member(object, "y"));
  command.size = num(member(object, "size"));
  command.fill = colourOf(member(object, "fill"));
  command.outline = colourOf(member(object, "outline"));
  return command;
}

ShotCommand shotCommand(const json& object) {
  ShotCommand command;
  if (const std::string* path = textOf(member(object, "path"))) command.path = *path;
  if (const std::string* what = textOf(member(object, "what"))) command.what = *what;
  return command;
}

// The white space allowed around a colour's number: tab and the Unicode space
// separators (general category Zs). Line breaks are not among them. These are
// the ones beyond ASCII, in UTF-8.
constexpr std::array<std::string_view, 16> WIDE_BLANKS = {"\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
                                                          "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009",
                                                          "\u200A", "\u202F", "\u205F", "\u3000"};

// UTF-8 synchronises itself: a whole encoded character matched at either end of
// the text is the character standing there, never the tail of another.
std::size_t blankAtFront(std::string_view text) {
  if (text.empty()) return 0;
  const auto first = static_cast<unsigned char>(text.front());
  if (first == ' ' || first == '\t') return 1;
  if (first < 0x80) return 0;
  for (std::string_view blank : WIDE_BLANKS)
    if (text.starts_with(blank)) return blank.size();
  return 0;
}

std::size_t blankAtBack(std::string_view text) {
  if (text.empty()) return 0;
  const auto last = static_cast<unsigned char>(text.back());
  if (last == ' ' || last == '\t') return 1;
  if (last < 0x80) return 0;
  for (std::string_view blank : WIDE_BLANKS)
    if (text.ends_with(blank)) return blank.size();
  return 0;
}

std::string_view trimBlanks(std::string_view text) {
  while (const std::size_t n = blankAtFront(text)) text.remove_prefix(n);
  while (const std::size_t n = blankAtBack(text)) text.remove_suffix(n);
  return text;
}

bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A whole number in strtod's syntax (hexadecimal, infinity and NaN forms too),
// read in the C locale whatever locale the process has.
std::optional<double> readNumber(std::string_view text) {
  // strtod would skip leading white space of its own; none may stand here.
  if (text.empty() || isCSpace(text.front())) return std::nullopt;
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
  if (cLocale == locale_t{}) return std::nullopt;
  const std::string terminated(text);
  char* end = nullptr;
  const double value = strtod_l(terminated.c_str(), &end, cLocale);
  if (end != terminated.c_str() + terminated.size()) return std::nullopt;
  return value;
}

std::optional<Colour> colourFromText(std::string_view text) {
  constexpr std::string_view prefix = "rgba(";
  constexpr std::string_view suffix = ")";
  if (text.size() < prefix.size() + suffix.size() || !text.starts_with(prefix) || !text.ends_with(suffix))
    return std::nullopt;
  std::string_view inner = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());

  std::array<double, 4> parts{};
  std::size_t count = 0;
  while (!inner.empty()) {
    const std::size_t comma = inner.find(',');
    const std::string_view piece = inner.substr(0, comma);
    inner = comma == std::string_view::npos ? std::string_view{} : inner.substr(comma + 1);
    if (piece.empty()) continue;
    if (count == parts.size()) return std::nullopt;
    const auto value = readNumber(trimBlanks(piece));
    if (!value) return std::nullopt;
    parts[count++] = *value;
  }
  if (count != parts.size()) return std::nullopt;
  return Colour{parts[0] / 255, parts[1] / 255, parts[2] / 255, parts[3]};
}

// Builds a line's object only as deep as any command reads it: the top-level
// object, the lists and objects directly inside it, and their plain values. A
// list or object nested deeper is skipped whole and only counted: every reader
// takes it the same as a missing key (a mistyped value reads as missing). So a
// hostile line costs no allocation per nesting level, and no deep value ever
// exists to be copied or destroyed recursively.
class ShallowBuilder final : public nlohmann::json_sax<json> {
 public:
  explicit ShallowBuilder(json& root) : root_(root) {}

  bool null() override { return add(nullptr); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(number_integer_t value) override { return add(value); }
  bool number_unsigned(number_unsigned_t value) override { return add(value); }
  bool number_float(number_float_t value, const string_t&) override { return add(value); }
  bool string(string_t& value) override { return add(std::move(value)); }
  bool binary(binary_t&) override { return false; }  // never produced by JSON text
  bool start_object(std::size_t) override { return open(json::value_t::object); }
  bool key(string_t& key) override {
    if (skipped_ == 0) key_ = std::move(key);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::value_t::array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Puts `value` where the parser is: as the root, at the end of the open list,
  // or under the last key of the open object (a repeated key: the last one wins).
  json& place(json&& value) {
    if (depth_ == 0) return root_ = std::move(value);
    json& parent = *open_[depth_ - 1];
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return parent.back();
    }
    return parent[key_] = std::move(value);
  }
  bool add(json&& value) {
    if (skipped_ == 0) place(std::move(value));
    return true;
  }
  // A skipped container is not even made empty: that would cost an allocation.
  bool open(json::value_t container) {
    // Only an object can be a command: stop reading anything else at once.
    if (depth_ == 0 && container != json::value_t::object) return false;
    if (skipped_ > 0 || depth_ == open_.size()) {
      ++skipped_;
    } else {
      open_[depth_] = &place(json(container));
      ++depth_;
    }
    return true;
  }
  bool close() {
    if (skipped_ > 0) {
      --skipped_;
    } else {
      --depth_;
    }
    return true;
  }

  json& root_;
  // The lists and objects being filled, outermost first; a value inside them is
  // not touched again once its container has been closed.
  std::array<json*, 2> open_{};
  std::size_t depth_ = 0;
  std::size_t skipped_ = 0;  // containers open below the kept depth
  std::string key_;
};

}  // namespace

std::optional<double> num(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
  if (!value->is_number()) return std::nullopt;
  const double number = value->get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

std::optional<Rect> rectOf(const json* value) {
  if (!value || !value->is_object()) return std::nullopt;
  const auto x = num(member(*value, "x"));
  const auto y = num(member(*value, "y"));
  const auto width = num(member(*value, "width"));
  const auto height = num(member(*value, "height"));
  if (!x || !y || !width || !height) return std::nullopt;
  if (!(*width > 1 && *height > 1)) return std::nullopt;
  // A rectangle whose far edge overflows reaches no place on a display, and
  // every later sum over it (its layer frame, the "layers" answer) would be infinite.
  if (!std::isfinite(*x + *width) || !std::isfinite(*y + *height)) return std::nullopt;
  return Rect{*x, *y, *width, *height};
}

std::optional<Colour> colourOf(const json* value) {
  const std::string* text = textOf(value);
  return text ? colourFromText(*text) : std::nullopt;
}

std::optional<Command> decodeCommand(std::string_view line) {
  // The parser takes a NUL byte for the end of its input and would read a
  // command out of the bytes before it.
  if (line.empty() || line.find('\0') != std::string_view::npos) return std::nullopt;
  json document;
  ShallowBuilder builder(document);
  // Strict: one value and nothing after it but white space. Errors come back as
  // false from the builder, never as exceptions.
  if (!json::sax_parse(line.begin(), line.end(), &builder) || !document.is_object()) return std::nullopt;

  const std::string* kind = textOf(member(document, "t"));
  if (!kind) return std::nullopt;
  if (*kind == "stage") return stageCommand(document);
  if (*kind == "pointer") return pointerCommand(document);
  if (*kind == "through") return ThroughCommand{booleanOf(member(document, "on")).value_or(true)};
  if (*kind == "leave") return LeaveCommand{booleanOf(member(document, "now")).value_or(false)};
  if (*kind == "shot") return shotCommand(document);
  return std::nullopt;
}

}  // namespace wrenmoor
