// Edge: one browser of a web reception account. It is the program's browser
// driver (EdgeDriver) with a fixed window size and the page-level helpers the
// web adapters use; everything else (open a URL, find elements, read all
// cookies, reload, quit) is the driver's own operations on the same object.
//
// Waits test their condition at once and then every 0.5 s on the Edge's
// clock (set_clock, for tests); the first match of an XPath is the first
// element in document order.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.h"
#include "webdriver/edge_driver.h"

namespace lq::webdriver {

class Edge : public EdgeDriver {
 public:
  // Starts the driver and the browser (see EdgeDriver) and sets the window
  // to 1366 x 1024. Every failure reaches the caller.
  explicit Edge(EdgeOptions options = {}, std::optional<DriverService> service = std::nullopt,
                bool keep_alive = true);

  static constexpr int kWindowWidth = 1366;
  static constexpr int kWindowHeight = 1024;

  void set_clock(std::shared_ptr<Clock> clock);
  Clock& clock() const { return *clock_; }

  // The first match of `xpath` once it is displayed; nullopt after
  // `max_time` seconds or on any error (a malformed XPath, a closed browser).
  std::optional<Element> wait_until_visible(const std::string& xpath, double max_time = 10);
  // The first match once it is displayed and enabled; nullopt as above.
  std::optional<Element> wait_until_clickable(const std::string& xpath, double max_time = 10);
  // True once nothing matches or the first match is hidden; throws the
  // time-out error (kind timeout) when that does not happen in `max_time`.
  bool wait_until_unvisible(const std::string& xpath, double max_time = 2);
  // Waits for a body element; prints "页面完全加载完成", or "页面加载超时: "
  // and the error, to the standard output. Never throws.
  void wait_for_page_loaded(double timeout = 10);

  // One search without waiting: the first element the locator selects, or
  // nullopt. Errors of the search reach the caller.
  std::optional<Element> check_element_exist(By by, const std::string& value);

  // Adds the cookies of the list, in order, to the page loaded now, skipping
  // one whose "domain" equals `exclude_domain` and, when `only_domain` is not
  // empty, one whose "domain" is not exactly `only_domain` (a cookie without
  // a "domain" counts as the empty text). A cookie the browser refuses ends
  // the loop with its error; those added before it stay.
  void add_cookies(const nlohmann::ordered_json& cookies_list, const std::string& exclude_domain = "",
                   const std::string& only_domain = "");

  // The element of the first XPath (in list order) that has a match, once
  // any has; throws the time-out error.
  Element wait_until_one_of_visible(const std::vector<std::string>& xpaths, double max_time = 10);
  // wait_until_visible, click, wait_until_unvisible; throws when the element
  // never showed or did not go away within `dis_time`.
  void wait_click_wait_disappera(const std::string& xpath, double max_time = 10, double dis_time = 2);
  // Elements of the page, in document order, whose "class" attribute
  // contains `sub_str` (case-sensitive).
  std::vector<Element> find_elements_by_class_substring(const std::string& sub_str);
  std::optional<Element> find_element_by_class_substring(const std::string& sub_str);

 private:
  std::shared_ptr<Clock> clock_;
};

// An XPath string literal for any text (concat() when it holds both quotes).
std::string xpath_literal(const std::string& s);

}  // namespace lq::webdriver
