#include "json/limits.h"

namespace lq::json {

bool depth_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;  // the escaped character never ends the string
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return true;
}

nlohmann::ordered_json parse_outside(std::string_view text) {
  if (!depth_within(text))
    throw nlohmann::ordered_json::parse_error::create(
        101, 0, "nesting deeper than " + std::to_string(kMaxDepth) + " levels", nullptr);
  return nlohmann::ordered_json::parse(text);
}

nlohmann::ordered_json parse_outside_or_discarded(std::string_view text) {
  if (!depth_within(text)) return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
  return nlohmann::ordered_json::parse(text, nullptr, false);
}

}  // namespace lq::json
