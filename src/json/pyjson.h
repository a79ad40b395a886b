// A JSON writer whose output matches Python's json.dumps with its defaults:
// separators ", " and ": ", ensure_ascii (every character outside printable
// ASCII as a lower-case \uXXXX escape, a pair of surrogate escapes beyond
// the Basic Multilingual Plane), members in their stored order, floats in
// Python's repr form. Wire texts that a peer or a cache compares byte for
// byte are written with it.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace lq::json {

std::string py_dumps(const nlohmann::ordered_json& value);
std::string py_dumps(const nlohmann::json& value);

// One JSON string literal, quotes included, in the same escaping.
std::string py_quote(std::string_view utf8);

}  // namespace lq::json
