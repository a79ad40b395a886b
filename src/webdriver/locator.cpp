/*
 * Translates locators into the strategies the W3C protocol accepts. to_w3c passes five of them
 * through unchanged and builds a CSS selector for the rest: css_string quotes id and name values,
 * while split_blanks and css_escape_identifier prepare class names. Text is handled byte by byte,
 * and UTF-8 bytes from 0x80 up are copied as they are.
 */
#include "webdriver/locator.h"

#include <cstdio>
#include <vector>

#include "webdriver/error.h"

namespace lq::webdriver {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The blank after the digits ends the escape, so a following hex digit is not read as part of it:
// the class "1a" becomes \31 a.
std::string hex_escape(unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\%x ", c);
  return buf;
}

}  // namespace

std::vector<std::string> split_blanks(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (is_blank(c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      // The string was moved from, so it is cleared to be certainly empty before reuse.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string css_escape_identifier(const std::string& ident) {
  std::string out;
  const size_t n = ident.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(ident[i]);
    if (c == 0) {
      // CSS cannot carry a NUL, so U+FFFD in UTF-8 takes its place.
      out += "\xEF\xBF\xBD";
    } else if (c < 0x20 || c == 0x7F) {
      out += hex_escape(c);
    } else if (i == 0 && c >= '0' && c <= '9') {
      out += hex_escape(c);
    } else if (i == 1 && c >= '0' && c <= '9' && ident[0] == '-') {
      // A digit cannot follow a leading hyphen either: "-1" becomes -\31 and a blank.
      out += hex_escape(c);
    } else if (i == 0 && c == '-' && n == 1) {
      out += "\\-";
    } else if (c >= 0x80 || c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
               (c >= 'A' && c <= 'Z')) {
      out += static_cast<char>(c);
    } else {
      out += '\\';
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string css_string(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == 0) {
      out += "\xEF\xBF\xBD";
    } else if (c < 0x20 || c == 0x7F) {
      // A raw line end would break off a CSS string, so it is written as \a and a blank.
      out += hex_escape(c);
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

Locator to_w3c(By by, const std::string& value) {
  switch (by) {
    case By::xpath: return {"xpath", value};
    case By::css_selector: return {"css selector", value};
    case By::tag_name: return {"tag name", value};
    case By::link_text: return {"link text", value};
    case By::partial_link_text: return {"partial link text", value};
    case By::id: return {"css selector", "[id=" + css_string(value) + "]"};
    case By::name: return {"css selector", "[name=" + css_string(value) + "]"};
    case By::class_name: {
      auto names = split_blanks(value);
      if (names.empty())
        throw WebDriverError(ErrorKind::invalid_argument, "empty class name locator", "invalid argument");
      std::string css;
      for (const auto& n : names) css += "." + css_escape_identifier(n);
      return {"css selector", css};
    }
  }
  // Reached just for a By value that is none of the enumerators.
  return {"xpath", value};
}

}  // namespace lq::webdriver
