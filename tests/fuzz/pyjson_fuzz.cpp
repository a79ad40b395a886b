// The Python-compatible writer: whatever value the parser accepts, the
// written text parses back to an equal value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "json/limits.h"
#include "json/pyjson.h"

namespace {
// A number too large for a double reads as infinity, which the writer
// spells as Python does ("Infinity") and JSON parsers refuse.
bool all_finite(const nlohmann::ordered_json& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_structured())
    for (const auto& c : v)
      if (!all_finite(c)) return false;
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  auto v = lq::json::parse_outside_or_discarded(in);
  if (v.is_discarded() || !all_finite(v)) return 0;
  std::string out = lq::json::py_dumps(v);
  auto back = nlohmann::ordered_json::parse(out, nullptr, false);
  if (back.is_discarded()) std::abort();
  // Floats go through Python's repr, which reads back to the same double.
  if (back != v) std::abort();
  return 0;
}
