// Small UTF-8 text helpers shared by the modules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lq::text {

// True when `s` is well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool utf8_valid(std::string_view s);
// Decodes UTF-8 into code points; an ill-formed byte becomes U+FFFD.
std::u32string utf8_to_u32(std::string_view s);
std::string u32_to_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t cp);
// Drops every byte that is not part of a well-formed UTF-8 sequence.
std::string utf8_drop_invalid(std::string_view s);
// `s` itself when well-formed, else with each ill-formed byte as U+FFFD.
std::string utf8_repair(std::string_view s);
// Number of code points (ill-formed bytes count one each).
size_t utf8_length(std::string_view s);
// Bytes of the first `n` code points of `s` (all of `s` when shorter).
size_t utf8_prefix_bytes(std::string_view s, size_t n);
// A long text as a view shows it: the text itself when it has at most
// `max_chars` characters and fewer than `max_lines` lines, else its start
// within both and a note of the whole length on a line of its own.
std::string shown_start(std::string_view s, size_t max_chars, size_t max_lines);

// Python's str.isspace for one code point.
bool is_py_space(char32_t cp);
// A decimal digit of any script (general category Nd, Unicode 15): what
// "\d" of a regular expression matches, not only 0 to 9.
bool is_decimal_digit(char32_t cp);
// Python's str.strip(), lstrip(), rstrip() without arguments: Unicode white
// space at the ends, by code point.
std::string py_strip(std::string_view s);
std::string py_lstrip(std::string_view s);
std::string py_rstrip(std::string_view s);
// Python's str.strip(chars): the code points of `chars` at both ends.
std::string py_strip_chars(std::string_view s, std::u32string_view chars);
// What the editors and the imports keep of a typed or imported text: every
// Unicode white-space character removed at both ends (line breaks, spaces,
// tabs, U+3000, ...); inner white space stays.
inline std::string strip_unicode_space(std::string_view s) { return py_strip(s); }

// Every occurrence of `from` (non-empty) replaced by `to`.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
bool contains(std::string_view s, std::string_view part);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
// Python's str.split(sep) with a non-empty separator.
std::vector<std::string> split(std::string_view s, std::string_view sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
// `s` safe inside HTML text and quoted attributes: & < > " ' as entities.
std::string html_escape(std::string_view s);

// Converts `in` from `charset` (an iconv name, e.g. "GBK") to UTF-8.
// Returns false when the converter is unknown or the input is ill-formed.
bool to_utf8(std::string_view in, const std::string& charset, std::string& out);

}  // namespace lq::text
