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
  // The capture as the page's script answered it (tag, attributes,
  // display, texts and children of every element).
  const nlohmann::json& captured() const;
  // The captured element itself (no command).
  const Element& element() const;
  // The same element captured afresh (one command); `out` may hold this
  // snapshot.
  Outcome recapture(std::optional<PageSnapshot>& out) const;
  // What a capture script of this client answered ({el, r, x}), as a
  // snapshot: refused for null, misfit for anything else it cannot take.
  static Outcome from_answer(WebDriver& driver, const nlohmann::json& answer, std::optional<PageSnapshot>& out);

 private:
  explicit PageSnapshot(SnapElement root) : root_(std::move(root)) {}
  // What a visible capture answered: a script error is a misfit without an element.
  static Outcome take_visible(WebDriver& driver, const nlohmann::json& found, std::optional<PageSnapshot>& out,
                              std::optional<Element>& element);
  SnapElement root_;
};

// Where a page may show which conversation it has open: the first match of
// `xpath` names the buyer by its text, or by the text of its first
// descendant of class `name_class` when that is set. Such marks only name
// the open conversation in the log: a page without them is served alike.
struct OpenMark {
  std::string xpath;
  std::string name_class;
};

// Where the message list of the open conversation is: the first match of
// `xpath` on show (Edge::wait_until_visible's look), or the element `path`
// leads to from it; `marks` name the open conversation where the page
// draws them.
struct ListPlace {
  std::string xpath;
  std::vector<int> path;
  std::vector<OpenMark> marks;
};

// One look at the message list: its capture (taken); nothing on show
// (refused); or a page the snapshot cannot answer (misfit), with the list
// in `element` when it was found. `named`: what the first mark on show
// names ("" for none).
struct ListLook {
  PageSnapshot::Outcome outcome = PageSnapshot::Outcome::refused;
  std::optional<PageSnapshot> snap;
  std::optional<Element> element;
  std::string named;
};

// The list looked at and captured in one command, and watched from then
// on: the page notes any change below it (elements added or removed, texts
// changed) until the next watch, and keeps what this look captured for the
// press's test. Errors of the driver reach the caller.
ListLook watch_list(WebDriver& driver, const ListPlace& place);
// The same look and watch asked along another command (type_text's last
// read of the box), and its answer read back; a look that failed, or was
// not asked, throws as watch_list would.
lq::WebDriverTools::AlongQuestion watch_list_along(const ListPlace& place);
ListLook watched_answer(WebDriver& driver, const lq::WebDriverTools::AlongQuestion& asked);

// A send button pressed in one command, right after the test that the
// watched list still shows what its last watch captured: unchanged since,
// or captured afresh and equal to it but for the places `markup` names
// (markup_differences). When it is not, nothing is pressed (changed), and
// `after` holds the list as it is now, captured and watched. The button
// must be displayed and enabled and, with `hit_test`, nothing may cover
// its middle (unclickable). `by`: a scripted click, or none (the caller
// presses with the driver right after the test). Then `after` holds the
// list (looked at and watched again) and `box` the box's text right after
// the press. A button or box the page no longer holds is `gone`.
enum class PressOutcome { pressed, changed, unclickable, gone };
enum class PressBy { script, none };
struct Press {
  PressOutcome outcome = PressOutcome::changed;
  ListLook after;
  std::optional<std::string> box;  // as type_text reads a box
};
Press press_unless_changed(WebDriver& driver, const Element& button, const Element& box, const ListPlace& list,
                           const nlohmann::json& markup, PressBy by = PressBy::script, bool hit_test = true);
// Where two captures of a list (`before`, then `after`) differ although
// they show the same elements in the same places: their attributes, their
// display, their texts (a label that ticks, a read mark), as places the
// press's test leaves out. None when they differ in their elements, or one
// of them holds no capture.
std::optional<nlohmann::json> markup_differences(const ListLook& before, const ListLook& after);

// The first match of `xpath` in the page once it is shown (the look of
// Edge::wait_until_visible, made again every 0.5 s on `clock` for up to
// `max_time` seconds; once when it is 0), with the message list looked at
// in the same command when `list` is given (the look of the command that
// ended the wait in `look`). Unanswered when the script cannot say (a page
// that breaks it, a match that is not an element): look with element calls
// instead.
enum class ShownOutcome { shown, not_shown, unanswered };
ShownOutcome shown_with_list(WebDriver& driver, Clock& clock, const std::string& xpath, double max_time,
                             const ListPlace* list, std::optional<Element>& element, ListLook* look);

// Cached elements tested, or a chain looked up, in one command (two when a
// cached element is gone): usable when every element of `cached` is
// displayed and enabled; otherwise found, with `found` holding the first
// match of `first` in the page and the element reached from it along `path`
// and then, when given, by the first match of `then` under that; unanswered
// when the chain breaks or the script cannot say (look up with element
// calls, which give the errors). With `list`, the same command looks at
// the message list into `look`, and with `first_text` the first element's
// text as type_text reads a box (neither when unanswered).
enum class LocateOutcome { usable, found, unanswered };
LocateOutcome recheck_or_locate(WebDriver& driver, const std::vector<std::optional<Element>>& cached,
                                const Locator& first, const std::vector<int>& path,
                                const std::optional<Locator>& then, std::vector<Element>& found,
                                const ListPlace* list = nullptr, ListLook* look = nullptr,
                                std::optional<std::string>* first_text = nullptr);

// Whether every element is displayed and enabled, tested in one command
// (check_element_exist's test, also false when one is missing or gone).
bool all_usable(WebDriver& driver, const std::vector<std::optional<Element>>& elements);

// find_child_by_path over a snapshot; a parent outside it throws SnapshotMiss.
std::optional<SnapElement> find_child_by_path(const SnapElement& from, const std::vector<int>& path);

}  // namespace lq::webdriver
