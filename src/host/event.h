#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace wrenmoor {

// One JSON object for a line of output: keys in the order given.
class JsonLine {
 public:
  using Value = std::variant<std::string, std::int64_t, double, bool, std::vector<std::int64_t>, std::vector<double>>;

  JsonLine& with(std::string_view key, Value value) {
    fields_.emplace_back(std::string(key), std::move(value));
    return *this;
  }
  // Text stays text (a bare pointer would otherwise pick the boolean).
  JsonLine& with(std::string_view key, const char* text) { return with(key, Value(std::string(text))); }
  const std::vector<std::pair<std::string, Value>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, Value>> fields_;
};

// One event for the parent: "e" names its kind; further keys in the order given.
class Event : public JsonLine {
 public:
  explicit Event(std::string_view kind) { JsonLine::with("e", std::string(kind)); }
  Event& with(std::string_view key, Value value) {
    JsonLine::with(key, std::move(value));
    return *this;
  }
  Event& with(std::string_view key, const char* text) { return with(key, Value(std::string(text))); }
};

// Compact JSON of `line` without a line break. A number that is not finite
// (JSON has none) is written as null.
std::string encode(const JsonLine& line);

}  // namespace wrenmoor
