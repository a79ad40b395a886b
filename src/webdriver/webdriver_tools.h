// WebDriverTools: the free functions with which the web adapters work on
// single page elements and browser windows.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "webdriver/client.h"

namespace lq::WebDriverTools {

using webdriver::Element;
using webdriver::WebDriver;

// Walks from `parent_element` one step per value: -1 to the parent (XPath
// ".."), n >= 0 to the element child at position n (XPath "./*", from 0),
// n < -1 to the child counted from the end (-2 the last but one). An empty
// path gives `parent_element`. Any failing step (no parent element, too few
// children, a replaced element, a browser that is gone) gives nullopt.
std::optional<Element> find_child_by_path(const Element& parent_element, const std::vector<int>& paths);

// The number of element children. Errors, and a missing element
// (invalid_argument), reach the caller.
int child_len(const Element& element);
int child_len(const std::optional<Element>& element);

// True when the element is displayed and enabled; false when it is not, when
// it is missing, or when asking fails in any way. Never throws.
bool check_element_exist(const Element& element);
bool check_element_exist(const std::optional<Element>& element);

// True when the browser window is gone: the driver has no session, or
// reading the page title fails with no-such-window, invalid-session or a
// refused connection. Any other error (a slow or busy page, a script
// dialog) does not count as a closed window. Never throws.
bool is_driver_closed(WebDriver& driver);
bool is_driver_closed(WebDriver* driver);  // no driver at all: true

// True when the element or one of its descendants (depth first, document
// order) has the tag name `tag_name`. Errors reach the caller.
bool has_sup_element(const Element& parent_element, const std::string& tag_name);

// Waits until the element that `xpath` finds from `element` is displayed and
// enabled, testing every 0.5 s; nullopt after `max_time` seconds or on any
// failure. `clock` defaults to the system clock.
std::optional<Element> wait_until_clickable(const Element& element, const std::string& xpath, double max_time = 10,
                                            std::shared_ptr<Clock> clock = nullptr);

// How type_text got the text into the box.
enum class TypedBy { keys, script };

// The text type_text reads from a box (an input's or text area's value,
// else the rendered text), as a script function of the element, for
// scripts that read a box beside their own work.
extern const char* const kBoxTextFunction;

// A question a command asks of the page beside its own work: a script
// body over its own `arguments` (`args`), and what it answered, once asked
// ({"scriptError": message} when the question itself failed).
struct AlongQuestion {
  std::string script;
  nlohmann::json args = nlohmann::json::array();
  std::optional<nlohmann::json> answer;
};

// Types `text` at the end of an input, text area or editable element and
// reads the box back. When the driver refused characters (some drivers refuse
// anything outside the Basic Multilingual Plane, emoji and rare CJK among
// them) or the box does not hold what was typed, the box's text plus `text`
// is inserted by script instead (document.execCommand("insertText"), which
// fires the page's input events as typing does). The inserted text counts as
// arrived when the box then holds it, blanks and line breaks aside, and
// characters outside the BMP aside (editors may turn emoji into pictures).
// Throws WebDriverError: input_refused when even that does not arrive; the
// errors of a gone element or browser as they are.
// `before`: the box's text as the caller has just read it (not read again).
// `along`: asked in the same command as each read of the box after the
// typing, so that its answer is the page's as the typing ended.
TypedBy type_text(WebDriver& driver, const Element& box, const std::string& text,
                  const std::optional<std::string>& before = std::nullopt, AlongQuestion* along = nullptr);
// What a box holds, as type_text reads it (one command); with `along`, its
// question asked in the same command.
std::string read_box_text(WebDriver& driver, const Element& box, AlongQuestion* along = nullptr);
// The text without white space (blanks, line breaks, no-break and
// ideographic spaces) and without characters outside the Basic
// Multilingual Plane: how type_text tells that a box holds what was typed
// whatever an editor shows of those.
std::string squeeze_bmp(const std::string& text);

}  // namespace lq::WebDriverTools
