// Reading JSON that comes from outside the program: service replies, the
// stand-in's request bodies, model output that carries JSON.
//
// Before such a text is parsed, one scan refuses it when it is larger than
// kMaxBytes, holds more than kMaxWhiteSpace bytes of white space between its
// tokens, or nests deeper than kMaxDepth: no value deeper than that ever
// reaches the writers (nlohmann's dump() and our py_dumps recurse once per
// level) or anything else that walks a value, and a text of mostly blanks
// costs one quick scan instead of a parse.
//
// The parse itself builds nlohmann::ordered_json with an index of each large
// object's keys, so that a text of many members costs time in proportion to
// its length (ordered_json's own parse looks each new key up in every key
// before it). Duplicate keys keep the first key's place and the last value,
// as ordered_json's own parse does.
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

// The largest text accepted from outside. The largest honest document is a
// seller's whole account data with a full product-information library
// (thousands of entries of at most 3,000 characters, sent with \u escapes):
// a few tens of megabytes at most.
inline constexpr std::size_t kMaxBytes = 64u << 20;

// The most white space between tokens. Our peers write compact JSON; an
// indented document of kMaxBytes holds far less.
inline constexpr std::size_t kMaxWhiteSpace = 4u << 20;

// Whether the arrays and objects of `text` nest no deeper than `max_depth`.
// Brackets inside strings do not count; the text need not be valid JSON.
bool depth_within(std::string_view text, std::size_t max_depth = kMaxDepth);

// Why `text` is refused before parsing ("" when it is within the bounds
// above): its size, its white space between tokens or its nesting.
std::string_view refusal(std::string_view text);
inline bool within_bounds(std::string_view text) { return refusal(text).empty(); }

// Parses text from outside. A text beyond the bounds fails like a syntax
// error: the throwing form throws nlohmann's parse_error, the other returns
// a discarded value (is_discarded()).
nlohmann::ordered_json parse_outside(std::string_view text);
nlohmann::ordered_json parse_outside_or_discarded(std::string_view text);

// The same parse without the bounds, for documents the program stored
// itself (which passed the bounds on their way in, but may have grown by
// later additions): a discarded value when the text is not JSON.
nlohmann::ordered_json parse_stored_or_discarded(std::string_view text);

}  // namespace lq::json
