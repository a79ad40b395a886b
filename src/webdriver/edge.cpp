/*
 * Page-level helpers on top of the browser session: waits, lookups without waiting, and cookie
 * loading. A wait hands wait_until a lambda that looks at the page once; an empty optional means
 * look again, a value ends the wait. The waits share clock_, so replacing it changes the timing of
 * them all. Failure is reported in two ways: some waits turn it into nullopt, others let the
 * exception reach the caller.
 */
#include "webdriver/edge.h"

#include <iostream>

#include <nlohmann/json.hpp>

#include "webdriver/wait.h"

namespace lq::webdriver {

// XPath 1.0 has no escape for a quote inside a literal, so text holding both kinds is cut at its
// apostrophes: a'b"c becomes concat('a', "'", 'b"c').
std::string xpath_literal(const std::string& s) {
  if (s.find('\'') == std::string::npos) return "'" + s + "'";
  if (s.find('"') == std::string::npos) return "\"" + s + "\"";
  std::string out = "concat(";
  size_t start = 0;
  while (true) {
    size_t q = s.find('\'', start);
    if (q == std::string::npos) {
      out += "'" + s.substr(start) + "')";
      return out;
    }
    out += "'" + s.substr(start, q - start) + "', \"'\", ";
    start = q + 1;
  }
}

Edge::Edge(EdgeOptions options, std::optional<DriverService> service, bool keep_alive)
    : EdgeDriver(std::move(options), std::move(service), keep_alive), clock_(system_clock()) {
  // The base constructor has already opened the session here; if resizing throws, the base
  // destructor still quits the browser.
  set_window_size(kWindowWidth, kWindowHeight);
}

// A null clock selects the system clock, so clock_ can be dereferenced without a check.
void Edge::set_clock(std::shared_ptr<Clock> clock) { clock_ = clock ? std::move(clock) : system_clock(); }

std::optional<Element> Edge::wait_until_visible(const std::string& xpath, double max_time) {
  try {
    return wait_until(*clock_, max_time, [&]() -> std::optional<Element> {
      Element e = find_element(By::xpath, xpath);
      try {
        if (e.is_displayed()) return e;
      } catch (const WebDriverError& err) {
        // Stale means the page replaced the element between the search and the question; the next
        // poll searches afresh.
        if (err.kind() != ErrorKind::stale_element) throw;
      }
      return std::nullopt;
    });
  } catch (const std::exception&) {
    // A time-out and a real failure look the same to the caller from here on.
    return std::nullopt;
  }
}

std::optional<Element> Edge::wait_until_clickable(const std::string& xpath, double max_time) {
  return wait_clickable(*clock_, max_time, [&] { return find_element(By::xpath, xpath); });
}

bool Edge::wait_until_unvisible(const std::string& xpath, double max_time) {
  return wait_until(*clock_, max_time, [&]() -> std::optional<bool> {
    try {
      Element e = find_element(By::xpath, xpath);
      if (!e.is_displayed()) return true;
    } catch (const WebDriverError& err) {
      // An element that went stale between the two calls has left the page, which counts as gone.
      if (err.kind() == ErrorKind::no_such_element || err.kind() == ErrorKind::stale_element) return true;
      throw;
    }
    return std::nullopt;
  });
}

void Edge::wait_for_page_loaded(double timeout) {
  try {
    wait_until(*clock_, timeout, [&]() -> std::optional<bool> {
      find_element(By::tag_name, "body");
      return true;
    });
    std::cout << "页面完全加载完成" << std::endl;
  } catch (const std::exception& e) {
    std::cout << "页面加载超时: " << e.what() << std::endl;
  }
}

std::optional<Element> Edge::check_element_exist(By by, const std::string& value) {
  auto all = find_elements(by, value);
  if (all.empty()) return std::nullopt;
  return all.front();
}

void Edge::add_cookies(const nlohmann::ordered_json& cookies_list, const std::string& exclude_domain,
                       const std::string& only_domain) {
  if (cookies_list.is_null()) return;
  if (!cookies_list.is_array())
    throw WebDriverError(ErrorKind::invalid_argument, "the cookie list is not a list", "invalid argument");
  for (const auto& cookie : cookies_list) {
    std::string domain;
    if (cookie.is_object() && cookie.contains("domain") && cookie["domain"].is_string())
      domain = cookie["domain"].get<std::string>();
    if (domain == exclude_domain) continue;
    // Whole texts are compared: with "example.com" wanted, a cookie for ".example.com" is skipped.
    if (!only_domain.empty() && domain != only_domain) continue;
    add_cookie(cookie);
  }
}

Element Edge::wait_until_one_of_visible(const std::vector<std::string>& xpaths, double max_time) {
  return wait_until(*clock_, max_time, [&]() -> std::optional<Element> {
    for (const auto& xp : xpaths) {
      try {
        // Being in the page is enough; whether the element is displayed is not asked. The search
        // for several elements gives an empty list on no match, so the loop moves on to the next
        // XPath.
        auto all = find_elements(By::xpath, xp);
        if (!all.empty()) return all.front();
      } catch (const WebDriverError&) {
        // this XPath does not hold at this poll
      }
    }
    return std::nullopt;
  });
}

void Edge::wait_click_wait_disappera(const std::string& xpath, double max_time, double dis_time) {
  auto e = wait_until_visible(xpath, max_time);
  if (!e)
    throw WebDriverError(ErrorKind::no_such_element, "no visible element for " + xpath + " to click",
                         "no such element");
  e->click();
  // Searches by XPath again instead of watching the clicked element, so another visible first
  // match keeps this waiting.
  wait_until_unvisible(xpath, dis_time);
}

std::vector<Element> Edge::find_elements_by_class_substring(const std::string& sub_str) {
  // Plain substring test: "btn" also selects class "btn-primary".
  return find_elements(By::xpath, "//*[contains(@class, " + xpath_literal(sub_str) + ")]");
}

std::optional<Element> Edge::find_element_by_class_substring(const std::string& sub_str) {
  auto all = find_elements_by_class_substring(sub_str);
  if (all.empty()) return std::nullopt;
  return all.front();
}

}  // namespace lq::webdriver
