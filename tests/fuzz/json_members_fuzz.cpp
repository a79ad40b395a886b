// The gate's parse of JSON from outside against ordered_json's own: the same
// value, member order and duplicate keys (first place, last value) for the
// text itself; and for an object of 1,000 members whose keys come from
// the text (many of them repeated), the value worked out in linear time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/limits.h"

namespace {

using ojson = nlohmann::ordered_json;
constexpr size_t kMembers = 1000;

void same_as_ordered_json(const std::string& text) {
  ojson got = lq::json::parse_outside_or_discarded(text);
  ojson want = ojson::parse(text, nullptr, false);
  if (!lq::json::within_bounds(text)) {
    if (!got.is_discarded()) std::abort();
    return;
  }
  if (got.is_discarded() != want.is_discarded()) std::abort();
  if (!got.is_discarded() && got.dump(-1, ' ', false, ojson::error_handler_t::replace) !=
                                 want.dump(-1, ' ', false, ojson::error_handler_t::replace))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  same_as_ordered_json(in);

  // The text's lines as keys of an object of 1,000 members: member i
  // takes line i % lines, every other one with a number of its own, so that
  // keys repeat in long and short runs. What ordered_json's parse would
  // give (each key at its first place with its last value) is worked out
  // here through a hash map, in linear time.
  std::vector<std::string> keys;
  for (size_t start = 0; start <= in.size() && keys.size() < 64;) {
    size_t nl = in.find('\n', start);
    if (nl == std::string::npos) nl = in.size();
    keys.push_back(in.substr(start, nl - start));
    start = nl + 1;
  }
  std::string object = "{";
  ojson want = ojson::object();
  std::vector<std::pair<std::string, size_t>> members;
  std::unordered_map<std::string, size_t> place;
  std::unordered_map<std::string, std::string> read_back;  // the key as written -> as read
  for (size_t i = 0; i < kMembers; ++i) {
    std::string key = keys[i % keys.size()];
    if (i % 2) key += std::to_string(i % 97);
    const std::string written = ojson(key).dump(-1, ' ', false, ojson::error_handler_t::replace);
    object += (i ? "," : "") + written + ":" + std::to_string(i);
    auto [r, parsed] = read_back.try_emplace(written);
    if (parsed) r->second = ojson::parse(written).get<std::string>();
    const std::string& read = r->second;
    auto [it, fresh] = place.emplace(read, members.size());
    if (fresh) members.emplace_back(read, i);
    else members[it->second].second = i;
  }
  object += "}";
  std::string expected = "{";
  for (const auto& [key, value] : members)
    expected += (expected.size() > 1 ? "," : "") + ojson(key).dump() + ":" + std::to_string(value);
  expected += "}";
  if (lq::json::parse_outside(object).dump() != expected) std::abort();
  return 0;
}
