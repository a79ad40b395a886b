// Locator strategies as the callers name them, and their W3C form.
//
// W3C WebDriver knows only "css selector", "link text", "partial link text",
// "tag name" and "xpath". The class-name, id and name locators are sent as
// CSS selectors built from the value:
//   class_name "EditorContent "  ->  .EditorContent
//       blanks around the name are dropped (a class name never holds a blank,
//       so a trailing blank carries no meaning); a value with blanks inside
//       names several classes the element must all carry ("a b" -> .a.b);
//       every name is escaped as a CSS identifier, so "a:b" or "1x" work.
//   id "x"   ->  [id="x"]    exact attribute equality, any characters
//   name "x" ->  [name="x"]
// A class name that is empty or only blanks is refused (invalid_argument).
#pragma once

#include <string>
#include <vector>

namespace lq::webdriver {

enum class By { xpath, css_selector, class_name, id, name, tag_name, link_text, partial_link_text };

struct Locator {
  std::string strategy;  // the W3C "using"
  std::string value;
};

Locator to_w3c(By by, const std::string& value);

// CSS.escape of an identifier (UTF-8 in, UTF-8 out).
std::string css_escape_identifier(const std::string& ident);
// A CSS string literal in double quotes.
std::string css_string(const std::string& s);
// The words of a class attribute or locator: split at ASCII white space.
std::vector<std::string> split_blanks(const std::string& s);

}  // namespace lq::webdriver
