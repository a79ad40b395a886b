/*
 * UTF-8 text is decoded, measured, trimmed, cut and converted here. The functions that work by
 * code point step through the text with seq_len, and where it finds no well-formed sequence they
 * advance a single byte. That shared rule keeps counts, prefixes and decoded text in agreement.
 * Searching and splitting work on plain bytes, and other charsets are converted through iconv.
 */
#include "json/text.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <iconv.h>

namespace lq::text {
namespace {

// Length of the well-formed UTF-8 sequence at s[i], 0 when ill-formed.
size_t seq_len(std::string_view s, size_t i, char32_t* cp_out) {
  // i must lie inside s, as the first byte is read unchecked. cp_out may be null when only the
  // length is wanted, and it is written only on success.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = s.size();
  if (c < 0x80) {
    if (cp_out) *cp_out = c;
    return 1;
  }
  // Tests the bound before reading, so a sequence cut off by the end of the text counts as
  // ill-formed.
  auto cont = [&](size_t k) { return k < n && (b(k) & 0xC0) == 0x80; };
  // C0 and C1 are left out because they could only encode values below 0x80 in overlong form. C3
  // A9 gives (3 << 6) | 0x29, which is U+00E9.
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(i + 1)) return 0;
    if (cp_out) *cp_out = ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    unsigned char c1 = b(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;  // surrogates
    if (cp_out) *cp_out = ((c & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (b(i + 2) & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    unsigned char c1 = b(i + 1);
    // A smaller second byte would be an overlong form of a value below U+10000.
    if (c == 0xF0 && c1 < 0x90) return 0;
    // F4 90 would begin at U+110000, past the last code point.
    if (c == 0xF4 && c1 >= 0x90) return 0;
    if (cp_out)
      *cp_out = ((c & 0x07) << 18) | ((c1 & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
                (b(i + 3) & 0x3F);
    return 4;
  }
  return 0;
}

}  // namespace

bool utf8_valid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = seq_len(s, i, nullptr);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::u32string utf8_to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t n = seq_len(s, i, &cp);
    // One replacement per byte, not per broken sequence: a three-byte character missing its last
    // byte yields two U+FFFD.
    if (!n) {
      out.push_back(U'\uFFFD');
      ++i;
    } else {
      out.push_back(cp);
      i += n;
    }
  }
  return out;
}

// Does not check cp: the caller passes a value up to U+10FFFF that is no surrogate, since a
// surrogate would be encoded in three bytes that utf8_valid rejects.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string u32_to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) append_utf8(out, cp);
  return out;
}

std::string utf8_drop_invalid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = seq_len(s, i, nullptr);
    if (!n) {
      // Only this byte goes and the next is examined afresh, so in C3 41 the "A" survives.
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string utf8_repair(std::string_view s) {
  // Well-formed text is copied without decoding. A repaired text can grow, as U+FFFD takes three
  // bytes in place of one.
  if (utf8_valid(s)) return std::string(s);
  return u32_to_utf8(utf8_to_u32(s));
}

size_t utf8_length(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) {
    size_t n = seq_len(s, i, nullptr);
    i += n ? n : 1;
  }
  return count;
}

// The result falls on a sequence boundary, so cutting there never splits a well-formed character.
size_t utf8_prefix_bytes(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; ++count) {
    size_t len = seq_len(s, i, nullptr);
    i += len ? len : 1;
  }
  return i;
}

std::string shown_start(std::string_view s, size_t max_chars, size_t max_lines) {
  size_t end = utf8_prefix_bytes(s, max_chars);
  size_t lines = 0;
  for (size_t i = 0; i < end; ++i) {
    // Cuts before the line break that completes max_lines: with 2, "a\nb\nc" keeps "a\nb". With
    // max_lines 0 the comparison never holds, so lines are not limited. Comparing bytes is enough,
    // as no byte of a multi-byte sequence equals a line break.
    if (s[i] == '\n' && ++lines == max_lines) {
      end = i;
      break;
    }
  }
  if (end >= s.size()) return std::string(s);
  return std::string(s.substr(0, end)) + "\n……（全文共 " + std::to_string(utf8_length(s)) + " 字，此处只显示开头）";
}

namespace {

// The zero of every run of ten decimal digits (general category Nd),
// Unicode 15.
constexpr char32_t kDigitZeros[] = {
    0x30,    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,   0xC66,   0xCE6,
    0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,  0x19D0,  0x1A80,
    0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,
    0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0,
    0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x11F50, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8,
    0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E4F0, 0x1E950, 0x1FBF0,
};

}  // namespace

bool is_decimal_digit(char32_t cp) {
  // The table must stay in ascending order for this search. For U+0665 the entry before the found
  // one is 0x660, at a distance of 5, so it is a digit; "A" lies 17 past 0x30 and is not. Values
  // below 0x30 have no entry before them.
  auto next = std::upper_bound(std::begin(kDigitZeros), std::end(kDigitZeros), cp);
  return next != std::begin(kDigitZeros) && cp - *(next - 1) < 10;
}

// Differs from C's isspace, which in the "C" locale does not accept 0x1C to 0x1F. The zero-width
// space U+200B is not included.
bool is_py_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace {

// Byte offsets of the first code point to keep and of the end of the last
// one; `strip` tells the code points that go.
template <class Strip>
void strip_bounds(std::string_view s, size_t& first, size_t& last_end, Strip strip) {
  // One forward pass finds both ends, so nothing has to be decoded backwards. " a b " gives first
  // 1 and last_end 4.
  first = s.size();
  last_end = 0;
  bool found = false;
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t n = seq_len(s, i, &cp);
    if (!n) {
      n = 1;
      // An ill-formed byte is judged as U+FFFD, so white-space stripping keeps it.
      cp = 0xFFFD;
    }
    if (!strip(cp)) {
      if (!found) first = i;
      found = true;
      last_end = i + n;
    }
    i += n;
  }
  // When nothing is kept, both bounds are the size of the text; the callers rely on this to return
  // an empty string.
  if (!found) first = last_end = s.size();
}

}  // namespace

std::string py_strip(std::string_view s) {
  size_t a, b;
  strip_bounds(s, a, b, is_py_space);
  return a >= b ? std::string() : std::string(s.substr(a, b - a));
}

std::string py_strip_chars(std::string_view s, std::u32string_view chars) {
  size_t a, b;
  // Compares whole code points, so a multi-byte character in the set never matches part of another
  // one. An empty set strips nothing.
  strip_bounds(s, a, b, [chars](char32_t cp) { return chars.find(cp) != std::u32string_view::npos; });
  return a >= b ? std::string() : std::string(s.substr(a, b - a));
}

std::string py_lstrip(std::string_view s) {
  size_t a, b;
  strip_bounds(s, a, b, is_py_space);
  return std::string(s.substr(a));
}

std::string py_rstrip(std::string_view s) {
  size_t a, b;
  strip_bounds(s, a, b, is_py_space);
  // Needed for a text of white space alone: there b is the full size, and the prefix would return
  // the text unchanged.
  if (a == s.size()) return std::string();
  return std::string(s.substr(0, b));
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  // An empty pattern matches at each position without moving pos, so the loop below would never
  // end.
  if (from.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    // The search goes on behind the hit, and inserted text is not searched again: "aa" to "b"
    // turns "aaa" into "ba".
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}
bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// Yields at least one part. Empty parts are kept: "a,,b" gives "a", "" and "b", and a separator at
// the end gives a last empty part. join() with the same separator restores the text.
std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> parts;
  if (sep.empty()) {
    parts.emplace_back(s);
    return parts;
  }
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(sep, pos);
    if (hit == std::string_view::npos) break;
    parts.emplace_back(s.substr(pos, hit - pos));
    pos = hit + sep.size();
  }
  parts.emplace_back(s.substr(pos));
  return parts;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

bool to_utf8(std::string_view in, const std::string& charset, std::string& out) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  // An unknown charset leaves out as it was, whereas a failed conversion empties it.
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.clear();
  // iconv wants a pointer to non-const input, hence the copy. in must not be a view of out, which
  // has just been cleared.
  std::string src(in);
  char* inp = src.data();
  size_t inleft = src.size();
  std::string buf(4096, '\0');
  bool ok = true;
  while (inleft > 0) {
    char* outp = buf.data();
    size_t outleft = buf.size();
    size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
    out.append(buf.data(), buf.size() - outleft);
    if (r == static_cast<size_t>(-1)) {
      // E2BIG only means that the buffer is full. Its content was appended above and iconv has
      // advanced inp and inleft, so the next round continues from there.
      if (errno == E2BIG) continue;
      ok = false;  // EILSEQ or EINVAL: ill-formed or truncated input
      break;
    }
  }
  if (ok) {
    char* outp = buf.data();
    size_t outleft = buf.size();
    // A call without input makes the converter write out what it still holds and return to its
    // initial state; skipping it could lose the end of the text in stateful charsets.
    if (iconv(cd, nullptr, nullptr, &outp, &outleft) == static_cast<size_t>(-1)) ok = false;
    out.append(buf.data(), buf.size() - outleft);
  }
  iconv_close(cd);
  // Callers never get the part converted before an error.
  if (!ok) out.clear();
  return ok;
}

// Each input byte is looked at once, so the "&" of an inserted entity is not escaped again.
// Escaping twice does change the text: "&amp;" becomes "&amp;amp;".
std::string html_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace lq::text
