// The explicit wait of the client: test a condition at once and then every
// poll interval until it yields a value, or fail with a time-out error once
// the time-out has passed. All time goes through an lq::Clock so tests can
// run waits on virtual time.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "base/clock.h"
#include "webdriver/error.h"

namespace lq::webdriver {

inline constexpr double kPollSeconds = 0.5;

// `condition` returns std::optional<T>; a value ends the wait. A
// no_such_element error of the condition counts as "not yet"; every other
// error ends the wait and reaches the caller.
template <class Condition>
auto wait_until(Clock& clock, double timeout_s, Condition&& condition, double poll_s = kPollSeconds)
    -> typename std::invoke_result_t<Condition&>::value_type {
  using namespace std::chrono;
  const auto timeout = duration_cast<Clock::time_point::duration>(duration<double>(timeout_s));
  const auto end = clock.now() + timeout;
  while (true) {
    try {
      auto r = condition();
      if (r) return *r;
    } catch (const WebDriverError& e) {
      if (e.kind() != ErrorKind::no_such_element) throw;
    }
    clock.sleep_for(milliseconds(static_cast<long long>(poll_s * 1000)));
    if (clock.now() > end) break;
  }
  char text[64];
  std::snprintf(text, sizeof text, "wait timed out after %g s", timeout_s);
  throw WebDriverError(ErrorKind::timeout, text, "timeout");
}

// Waits until `find` gives an element that is shown and enabled; nullopt
// when none is within the time (or the wait fails). An element that goes
// stale while it is looked at counts as "not yet".
template <class Find>
auto wait_clickable(Clock& clock, double timeout_s, Find&& find)
    -> std::optional<std::invoke_result_t<Find&>> {
  using E = std::invoke_result_t<Find&>;
  try {
    return wait_until(clock, timeout_s, [&]() -> std::optional<E> {
      E e = find();
      try {
        if (e.is_displayed() && e.is_enabled()) return e;
      } catch (const WebDriverError& err) {
        if (err.kind() != ErrorKind::stale_element) throw;
      }
      return std::nullopt;
    });
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace lq::webdriver
