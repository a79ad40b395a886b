// Reading JSON that comes from outside the program: service replies, the
// stand-in's request bodies, model output that carries JSON. Such a text is
// refused beyond a fixed nesting depth before it is parsed, so that no value
// deeper than that ever reaches the writers (nlohmann's dump() and our
// py_dumps recurse once per level) or anything else that walks a value.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lq::json {

// The deepest nesting of arrays and objects accepted from outside. Our own
// documents nest at most five levels; 256 leaves ample room for any honest
// peer while a recursive walk of that depth stays far inside a thread's stack
// (a walk frame is a few hundred bytes).
inline constexpr std::size_t kMaxDepth = 256;

// Whether the arrays and objects of `text` nest no deeper than `max_depth`.
// Brackets inside strings do not count; the text need not be valid JSON.
bool depth_within(std::string_view text, std::size_t max_depth = kMaxDepth);

// Parses text from outside. Too deep a text fails like a syntax error:
// the throwing form throws nlohmann's parse_error, the other returns a
// discarded value (is_discarded()).
nlohmann::ordered_json parse_outside(std::string_view text);
nlohmann::ordered_json parse_outside_or_discarded(std::string_view text);

}  // namespace lq::json
