#include <cmath>
#include <nlohmann/json.hpp>

#include "host/event.h"

namespace wrenmoor {
namespace {

struct ToJson {
  nlohmann::ordered_json operator()(const std::string& s) const { return s; }
  nlohmann::ordered_json operator()(std::int64_t i) const { return i; }
  nlohmann::ordered_json operator()(double d) const { return d; }
  nlohmann::ordered_json operator()(bool b) const { return b; }
  nlohmann::ordered_json operator()(const std::vector<std::int64_t>& v) const { return v; }
  nlohmann::ordered_json operator()(const std::vector<double>& v) const { return v; }
};

bool finite(const Event::Value& value) {
  if (const auto* d = std::get_if<double>(&value)) return std::isfinite(*d);
  if (const auto* v = std::get_if<std::vector<double>>(&value)) {
    for (double d : *v)
      if (!std::isfinite(d)) return false;
  }
  return true;
}

}  // namespace

std::string encode(const Event& event) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [key, value] : event.fields()) {
    // The JSON writer would turn these into null; such an event is not sent.
    if (!finite(value)) return {};
    object[key] = std::visit(ToJson{}, value);
  }
  // Text that is not UTF-8 (a path, say) is written with replacement characters
  // rather than lost.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace wrenmoor
