/*
 * A JSON value is written as pure ASCII text by a recursive walk that appends to one output
 * string. Strings are decoded to code points before they are escaped, and floats are rebuilt from
 * their shortest digits. Both py_dumps overloads run the same template, and py_quote shares its
 * string escaping, so a lone literal matches the one inside a document.
 */
#include "json/pyjson.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "json/text.h"

namespace lq::json {
namespace {

void hex4(std::string& out, unsigned v) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char buf[6] = {'\\', 'u', kHex[(v >> 12) & 0xF], kHex[(v >> 8) & 0xF], kHex[(v >> 4) & 0xF],
                       kHex[v & 0xF]};
  out.append(buf, sizeof buf);
}

void quote_into(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  for (char32_t cp : lq::text::utf8_to_u32(s)) {
    switch (cp) {
      case '"': out.append("\\\""); continue;
      case '\\': out.append("\\\\"); continue;
      case '\n': out.append("\\n"); continue;
      case '\r': out.append("\\r"); continue;
      case '\t': out.append("\\t"); continue;
      case '\b': out.append("\\b"); continue;
      case '\f': out.append("\\f"); continue;
      default: break;
    }
    if (cp >= 0x20 && cp <= 0x7E) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x10000) {
      hex4(out, cp);
    } else {
      char32_t v = cp - 0x10000;
      hex4(out, 0xD800 + (v >> 10));
      hex4(out, 0xDC00 + (v & 0x3FF));
    }
  }
  out.push_back('"');
}

// Python's repr() of a float.
void float_into(std::string& out, double v) {
  // json.dumps writes these names by default although they are not JSON. They must be handled
  // before the digit code, which expects a finite number.
  if (std::isnan(v)) { out.append("NaN"); return; }
  if (std::isinf(v)) { out.append(v < 0 ? "-Infinity" : "Infinity"); return; }
  // The sign bit, not v < 0, so that negative zero comes out as -0.0.
  if (std::signbit(v)) {
    out.push_back('-');
    v = -v;
  }
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double, as
  // Python's repr does. It writes no terminator, hence the string built up to res.ptr.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  size_t e = sci.find('e');
  std::string mant = sci.substr(0, e);
  int exp = std::atoi(sci.c_str() + e + 1);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  // Python's repr uses plain notation in this range. 1234.5 has digits 12345 and point 4; 0.00012
  // has digits 12 and point -3, so three zeros follow "0."; 1e15 is padded to 16 digits and gets
  // ".0".
  if (exp >= -4 && exp < 16) {
    int point = exp + 1;  // digits before the decimal point
    if (point <= 0) {
      out.append("0.");
      out.append(static_cast<size_t>(-point), '0');
      out.append(digits);
    } else if (static_cast<size_t>(point) >= digits.size()) {
      out.append(digits);
      out.append(static_cast<size_t>(point) - digits.size(), '0');
      out.append(".0");
    } else {
      out.append(digits.substr(0, point));
      out.push_back('.');
      out.append(digits.substr(point));
    }
  } else {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits.substr(1));
    }
    char eb[16];
    // The exponent has a sign and at least two digits: 1e-05, 1e+16, 1e+100.
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    out.append(eb);
  }
}

// Recurses once per nesting level, so the depth of the value must have been bounded beforehand. A
// discarded value is written as null, which hides a failed parse unless the caller checks for it.
template <class J>
void dump_into(std::string& out, const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out.append("null");
      break;
    case nlohmann::json::value_t::boolean:
      out.append(v.template get<bool>() ? "true" : "false");
      break;
    case nlohmann::json::value_t::number_integer:
      out.append(std::to_string(v.template get<std::int64_t>()));
      break;
    case nlohmann::json::value_t::number_unsigned:
      // Kept apart from the signed case so that integers above the int64 range keep their value.
      out.append(std::to_string(v.template get<std::uint64_t>()));
      break;
    case nlohmann::json::value_t::number_float:
      float_into(out, v.template get<double>());
      break;
    case nlohmann::json::value_t::string:
      quote_into(out, v.template get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.append(", ");
        first = false;
        dump_into(out, item);
      }
      out.push_back(']');
      break;
    }
    case nlohmann::json::value_t::object: {
      out.push_back('{');
      bool first = true;
      // An explicit iterator, because the range-based loop gives values without their keys.
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.append(", ");
        first = false;
        quote_into(out, it.key());
        out.append(": ");
        dump_into(out, it.value());
      }
      out.push_back('}');
      break;
    }
    case nlohmann::json::value_t::binary: {
      // Python has no such type; written as the list of its bytes.
      out.push_back('[');
      bool first = true;
      for (auto byte : v.get_binary()) {
        if (!first) out.append(", ");
        first = false;
        out.append(std::to_string(static_cast<unsigned>(byte)));
      }
      out.push_back(']');
      break;
    }
  }
}

}  // namespace

std::string py_dumps(const nlohmann::ordered_json& value) {
  std::string out;
  dump_into(out, value);
  return out;
}

// nlohmann::json keeps its members sorted by key, so the same document may come out in another
// order than through the ordered_json overload.
std::string py_dumps(const nlohmann::json& value) {
  std::string out;
  dump_into(out, value);
  return out;
}

std::string py_quote(std::string_view utf8) {
  std::string out;
  quote_into(out, utf8);
  return out;
}

}  // namespace lq::json
