// Reading the fields of JSON records.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace lq::json {

// The text under `key` of a record; "" where `record` is no object, the key
// is missing or its value is no string. The reference lives as long as
// `record`.
inline const std::string& text_field(const nlohmann::ordered_json& record, const char* key) {
  static const std::string empty;
  if (!record.is_object()) return empty;
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get_ref<const std::string&>() : empty;
}

}  // namespace lq::json
