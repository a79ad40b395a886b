/*
 * Looks up, probes and fills single page elements through WebDriver commands. The path walk, the
 * clickable wait and the existence and window checks turn errors into nullopt or a bool, while
 * counting children, searching for a tag name and typing can throw. Typing takes the longest path:
 * keys are sent, the box is read back, and a script replaces the whole content when the two texts
 * differ. Both comparisons run on text stripped of white space. Nothing is kept here between
 * calls; a question asked along leaves its answer in the caller's struct.
 */
#include "webdriver/webdriver_tools.h"

#include <nlohmann/json.hpp>

#include "webdriver/wait.h"

namespace lq::WebDriverTools {

using webdriver::By;
using webdriver::ErrorKind;
using webdriver::WebDriverError;

std::optional<Element> find_child_by_path(const Element& parent_element, const std::vector<int>& paths) {
  try {
    Element current = parent_element;
    for (int step : paths) {
      // -1 is taken by the parent step, so the last child can only be named by its position from
      // 0.
      if (step == -1) {
        current = current.find_element(By::xpath, "..");
        continue;
      }
      auto children = current.find_elements(By::xpath, "./*");
      long long n = static_cast<long long>(children.size());
      // With 5 children, step -2 gives 3, the last but one; step -6 gives -1 and fails the range
      // check below.
      long long at = step >= 0 ? step : n + step;
      if (at < 0 || at >= n) return std::nullopt;
      current = children[static_cast<size_t>(at)];
    }
    return current;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

int child_len(const Element& element) { return static_cast<int>(element.find_elements(By::xpath, "./*").size()); }

int child_len(const std::optional<Element>& element) {
  if (!element) throw WebDriverError(ErrorKind::invalid_argument, "child_len of a missing element", "invalid argument");
  return child_len(*element);
}

bool check_element_exist(const Element& element) {
  try {
    if (!element.is_displayed()) return false;
    return element.is_enabled();
  } catch (const std::exception&) {
    return false;
  }
}

bool check_element_exist(const std::optional<Element>& element) { return element && check_element_exist(*element); }

bool is_driver_closed(WebDriver& driver) {
  try {
    // Without a session there is nothing to ask, so no command is sent; otherwise reading the
    // title serves as the probe and its value is dropped.
    if (!driver.session_id()) return true;
    driver.title();
    return false;
  } catch (const WebDriverError& e) {
    return e.kind() == ErrorKind::no_such_window || e.kind() == ErrorKind::invalid_session ||
           e.kind() == ErrorKind::connection_refused;
  } catch (const std::exception&) {
    return false;
  }
}

bool is_driver_closed(WebDriver* driver) { return !driver || is_driver_closed(*driver); }

// Each visited element costs a tag name command and, unless it matches, a search for its children,
// so the first match ends the walk at once.
bool has_sup_element(const Element& parent_element, const std::string& tag_name) {
  if (parent_element.tag_name() == tag_name) return true;
  for (const auto& child : parent_element.find_elements(By::xpath, "./*"))
    if (has_sup_element(child, tag_name)) return true;
  return false;
}

std::optional<Element> wait_until_clickable(const Element& element, const std::string& xpath, double max_time,
                                            std::shared_ptr<Clock> clock) {
  if (!clock) clock = system_clock();
  // The search runs anew on every poll, so an element the page has replaced meanwhile is picked up
  // again.
  return webdriver::wait_clickable(*clock, max_time, [&] { return element.find_element(By::xpath, xpath); });
}

const char* const kBoxTextFunction =
    "function (e) { return e.tagName === 'INPUT' || e.tagName === 'TEXTAREA' ? e.value : e.innerText; }";

namespace {

// arguments: the box, and the arguments of a question asked along, or
// null. The question's body goes between kReadMiddle and kReadTail.
const char* kReadHead = "var v = (";
// A null question returns the bare text; otherwise the result is an object with the text under v
// and the answer under a.
const char* kReadMiddle =
    ")(arguments[0]), q = arguments[1];"
    "if (!q) return v;"
    "try { return {v: v, a: (function () {";
// The catch keeps the text readable when the question's body throws: the error becomes the answer.
const char* kReadTail = "}).apply(null, q)}; } catch (err) { return {v: v, a: {scriptError: String(err)}}; }";

// Replaces the box's content with arguments[1] as if typed: select it all,
// then insertText, which fires beforeinput and input.
const char* kInsertText =
    "var e = arguments[0], t = arguments[1];"
    "e.focus();"
    "if (e.tagName === 'INPUT' || e.tagName === 'TEXTAREA') { e.select(); }"
    "else { var r = document.createRange(); r.selectNodeContents(e);"
    "  var s = window.getSelection(); s.removeAllRanges(); s.addRange(r); }"
    "return document.execCommand('insertText', false, t);";

// Text without white space, so that line breaks and blanks an editor shows
// differently do not count as a difference.
std::string squeeze(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') continue;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0) {  // no-break space
      ++i;
      continue;
    }
    if (c == 0xE3 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        static_cast<unsigned char>(s[i + 2]) == 0x80) {  // ideographic space
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

// The same without characters outside the Basic Multilingual Plane (4-byte
// UTF-8): editors may show those as pictures, which have no text.
std::string squeeze_bmp(const std::string& s) {
  std::string in = squeeze(s), out;
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    // A lead byte from 0xF0 up starts a 4-byte character: 3 is added here and 1 by the loop, which
    // skips all four.
    if (c >= 0xF0) {
      i += 3;
      continue;
    }
    out += in[i];
  }
  return out;
}

namespace {

// The box's text; with `along`, its question asked in the same command.
std::string read_box(WebDriver& driver, const Element& box, AlongQuestion* along = nullptr) {
  const std::string script =
      std::string(kReadHead) + kBoxTextFunction + kReadMiddle + (along ? along->script : "") + kReadTail;
  auto v = driver.execute_script(
      script, nlohmann::json::array({box.reference(), along ? along->args : nlohmann::json(nullptr)}));
  // Only a read with a question comes back as an object; unpack it so that the text is handled the
  // same way below.
  if (along && v.is_object()) {
    along->answer = v.value("a", nlohmann::json(nullptr));
    v = v.value("v", nlohmann::json(nullptr));
  }
  return v.is_string() ? v.get<std::string>() : std::string();
}

bool gone(ErrorKind k) {
  return k == ErrorKind::stale_element || k == ErrorKind::no_such_window || k == ErrorKind::invalid_session ||
         k == ErrorKind::connection_refused || k == ErrorKind::timeout;
}

}  // namespace

std::string read_box_text(WebDriver& driver, const Element& box, AlongQuestion* along) {
  return read_box(driver, box, along);
}

TypedBy type_text(WebDriver& driver, const Element& box, const std::string& text,
                  const std::optional<std::string>& known_before, AlongQuestion* along) {
  // This must be known before any key is sent, since both the expected result and the fallback are
  // built from it. Old text "ab" and new text "c d" make the expected "abcd".
  const std::string before = known_before ? *known_before : read_box(driver, box);
  const std::string wanted = squeeze(before + text);
  try {
    box.send_keys(text);
    // This comparison still counts 4-byte characters, so an emoji shown as a picture leads to the
    // script even though the keys arrived.
    if (squeeze(read_box(driver, box, along)) == wanted) return TypedBy::keys;
  } catch (const WebDriverError& e) {
    // With the element or browser gone, or the command timed out, the script is not tried; other
    // driver errors fall through to it.
    if (gone(e.kind())) throw;
  }
  // The old text is sent again along with the new because the script overwrites everything,
  // including whatever part of the keys did arrive.
  driver.execute_script(kInsertText, nlohmann::json::array({box.reference(), before + text}));
  // The question is asked again here, and its answer replaces the one from the read after the
  // keys.
  if (squeeze_bmp(read_box(driver, box, along)) == squeeze_bmp(before + text)) return TypedBy::script;
  throw WebDriverError(ErrorKind::input_refused, "the text box does not take the text, neither typed nor inserted");
}

}  // namespace lq::WebDriverTools
