// Snapshots: a part of a page read in one command and then read like
// elements without further commands.
//
// A fixed script of this client walks an element's subtree in the page and
// returns it as plain values: per element its tag, the attributes "class",
// "alt" and "style", what get_attribute("src") gives, its display style and whether
// it is shown, and its text nodes as they count for the rendered text. A
// SnapElement answers the reads of an Element from that: the element
// children (XPath "./*") and the parent (".."), descendants by class name and
// by tag name (in document order, as the driver finds them), the attributes
// above and the rendered text, computed by the rules the driver's own text
// command follows (blocks and line breaks, white-space, hidden elements,
// trimmed lines). Whether an element counts as displayed and enabled is
// tested by the same rules the driver's displayed and enabled commands
// follow.
//
// What the snapshot cannot answer as the driver would (shadow trees, image
// maps, options, capitalised text, a page in quirks mode) makes the whole
// capture a misfit, and the caller reads with element calls instead; a read
// the capture did not take (another attribute, another locator) throws
// SnapshotMiss, which is not a std::exception, so that it passes the
// readers' own error handling on its way to the caller that chose the
// snapshot.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "webdriver/client.h"
#include "webdriver/locator.h"
#include "webdriver/webdriver_tools.h"

namespace lq::webdriver {

// A read the snapshot cannot answer: read with element calls instead.
// `page_changed`: the live page no longer shows what the snapshot saw at
// `path` (element-child positions from the snapshot's root), say a label
// that ticks: a fresh capture may still answer.
struct SnapshotMiss {
  std::string what;
  bool page_changed = false;
  std::vector<int> path;
};

class SnapElement {
 public:
  // Element reads, as the driver would answer them when the snapshot was
  // taken. A missing element throws WebDriverError no_such_element.
  std::vector<SnapElement> find_elements(By by, const std::string& value) const;
  SnapElement find_element(By by, const std::string& value) const;
  std::optional<std::string> attribute(const std::string& name) const;
  std::optional<std::string> get_attribute(const std::string& name) const;
  std::string text() const;
  std::string tag_name() const;
  bool is_displayed() const;

  // The element children, in page order.
  std::vector<SnapElement> children() const;

  // The live element at this place (one command). It must still show what
  // the snapshot saw there; when the page has changed meanwhile this throws
  // SnapshotMiss.
  Element element() const;
  // The same, and whether it is displayed and enabled, in that command.
  std::pair<Element, bool> element_tested() const;
  void click() const { element().click(); }

 private:
  friend class PageSnapshot;
  struct Tree;
  SnapElement(std::shared_ptr<const Tree> tree, const nlohmann::json* node, std::vector<int> path);
  std::optional<SnapElement> parent() const;
  std::string read_text() const;

  std::shared_ptr<const Tree> tree_;
  const nlohmann::json* node_;
  std::vector<int> path_;  // element-child positions from the root
};

// What a capture gives.
class PageSnapshot {
 public:
  enum class Outcome {
    taken,    // root() holds the element and its subtree
    refused,  // the element failed its test (not displayed and enabled), or is gone
    misfit,   // the page holds what a snapshot cannot answer: use element calls
  };

  // Captures `root` and its subtree. With `check_root` the root must first
  // pass check_element_exist's test (displayed and enabled), else the
  // outcome is refused; a root the page no longer holds is refused too. A
  // script error is a misfit; other errors of the driver reach the caller.
  static Outcome capture(WebDriver& driver, const Element& root, bool check_root, std::optional<PageSnapshot>& out);
  // The element `path` leads to from `from` (find_child_by_path's steps:
  // -1 the parent, n the n-th child, n < -1 counted from the end), captured;
  // refused when the path leads nowhere.
  static Outcome capture_path(WebDriver& driver, const Element& from, const std::vector<int>& path,
                              std::optional<PageSnapshot>& out);
  // The first match of `xpath` in the page once it is displayed, captured
  // (or the element `path` leads to from it); polls every 0.5 s on `clock`
  // for up to `max_time` seconds (refused then, or at once on an error of
  // the search or a path that leads nowhere). A misfit leaves the element
  // in `element`.
  // A script error (the page breaks the capture) ends the wait at once as a
  // misfit without an element: wait for it with element calls instead.
  static Outcome capture_visible(WebDriver& driver, Clock& clock, const std::string& xpath, double max_time,
                                 std::optional<PageSnapshot>& out, std::optional<Element>& element,
                                 const std::vector<int>& path = {});
  // The same in one command: the page itself waits, up to `max_time`
  // seconds of its own time, until the match shows (looked at on every
  // change of the page and every 0.1 s), and answers with the capture.
  static Outcome capture_visible_in_page(WebDriver& driver, const std::string& xpath, double max_time,
                                         std::optional<PageSnapshot>& out, std::optional<Element>& element,
                                         const std::vector<int>& path = {});

  // The element cached in `cached` when it is displayed and enabled, else
  // the first match of the locator in the page (check_element_exist's
  // look-up), captured in one command (two when the cached element is
  // gone); `cached` is set to what was read. Refused, with `cached`
  // emptied, when nothing matches; a misfit leaves the element found in
  // `cached` (or keeps it, when the locator cannot be used in a script).
  static Outcome capture_found(WebDriver& driver, std::optional<Element>& cached, By by, const std::string& value,
                               std::optional<PageSnapshot>& out);

  const SnapElement& root() const { return root_; }
  // The captured element itself (no command).
  const Element& element() const;
  // The same element captured afresh (one command); `out` may hold this
  // snapshot.
  Outcome recapture(std::optional<PageSnapshot>& out) const;

 private:
  explicit PageSnapshot(SnapElement root) : root_(std::move(root)) {}
  static Outcome take(WebDriver& driver, const nlohmann::json& answer, std::optional<PageSnapshot>& out);
  // What a visible capture answered: a script error is a misfit without an element.
  static Outcome take_visible(WebDriver& driver, const nlohmann::json& found, std::optional<PageSnapshot>& out,
                              std::optional<Element>& element);
  SnapElement root_;
};

// Where a page shows which conversation it has open: the first match of
// `xpath` names the buyer by its text, or by the text of its first
// descendant of class `name_class` when that is set. A mark the page does
// not hold, or does not display, names nobody.
struct OpenMark {
  std::string xpath;
  std::string name_class;
};

// A question about the open conversation: whether every mark still names
// `buyer` (texts compared with white space collapsed and trimmed).
struct OpenQuestion {
  std::vector<OpenMark> marks;
  std::string buyer;
};

// The answer: nothing when the page still shows the buyer's conversation,
// else the name the first other mark shows ("" when it names nobody: no
// conversation is open).
using Moved = std::optional<std::string>;

// The question asked in one command; errors of the driver and of the script
// reach the caller.
Moved moved_from(WebDriver& driver, const OpenQuestion& question);
// The same question asked along another command (type_text's last read of
// the box), and its answer read back; a question that failed, or was not
// asked, throws as moved_from would.
lq::WebDriverTools::AlongQuestion moved_along(const OpenQuestion& question);
Moved moved_answer(const lq::WebDriverTools::AlongQuestion& asked);

// The first match of `xpath` in the page once it is shown (the look of
// Edge::wait_until_visible, made again every 0.5 s on `clock` for up to
// `max_time` seconds; once when it is 0), with `open`, when given, asked
// in the same command: a page that no longer shows the buyer's
// conversation ends the look at once (moved: its answer in `moved`, no
// element). Unanswered when the script cannot say (a page that breaks it,
// a match that is not an element): look with element calls instead.
enum class ShownOutcome { shown, not_shown, moved, unanswered };
ShownOutcome shown_unless_moved(WebDriver& driver, Clock& clock, const std::string& xpath, double max_time,
                                const OpenQuestion* open, std::optional<Element>& element, Moved& moved);

// Cached elements tested, or a chain looked up, in one command (two when a
// cached element is gone): usable when every element of `cached` is
// displayed and enabled; otherwise found, with `found` holding the first
// match of `first` in the page and the element reached from it along `path`
// and then, when given, by the first match of `then` under that; unanswered
// when the chain breaks or the script cannot say (look up with element
// calls, which give the errors). With `open`, the same command answers it
// into `moved`, and with `first_text` the first element's text as
// type_text reads a box (neither when unanswered).
enum class LocateOutcome { usable, found, unanswered };
LocateOutcome recheck_or_locate(WebDriver& driver, const std::vector<std::optional<Element>>& cached,
                                const Locator& first, const std::vector<int>& path,
                                const std::optional<Locator>& then, std::vector<Element>& found,
                                const OpenQuestion* open = nullptr, Moved* moved = nullptr,
                                std::optional<std::string>* first_text = nullptr);

// Whether every element is displayed and enabled, tested in one command
// (check_element_exist's test, also false when one is missing or gone).
bool all_usable(WebDriver& driver, const std::vector<std::optional<Element>>& elements);

// find_child_by_path over a snapshot; a parent outside it throws SnapshotMiss.
std::optional<SnapElement> find_child_by_path(const SnapElement& from, const std::vector<int>& path);

}  // namespace lq::webdriver
