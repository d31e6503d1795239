#include <cmath>
#include <nlohmann/json.hpp>

#include "host/event.h"

namespace wrenmoor {
namespace {

// JSON has no infinity and no NaN. Such a number is written as null, in its
// place, so that the event still reaches the parent (an answer lost to one
// number would leave a parent waiting) and the other keys keep their values.
nlohmann::ordered_json number(double d) {
  if (!std::isfinite(d)) return nullptr;
  return d;
}

struct ToJson {
  nlohmann::ordered_json operator()(const std::string& s) const { return s; }
  nlohmann::ordered_json operator()(std::int64_t i) const { return i; }
  nlohmann::ordered_json operator()(double d) const { return number(d); }
  nlohmann::ordered_json operator()(bool b) const { return b; }
  nlohmann::ordered_json operator()(const std::vector<std::int64_t>& v) const { return v; }
  nlohmann::ordered_json operator()(const std::vector<double>& v) const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (double d : v) list.push_back(number(d));
    return list;
  }
};

}  // namespace

std::string encode(const JsonLine& line) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [key, value] : line.fields()) object[key] = std::visit(ToJson{}, value);
  // Text that is not UTF-8 (a path, say) is written with replacement characters
  // rather than lost.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace wrenmoor
