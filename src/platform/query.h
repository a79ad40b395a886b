// Look-ups that wait: an element described by its search conditions is
// searched for repeatedly until it appears or the time runs out. All waiting
// goes through lq::Clock so tests run on virtual time.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "platform/platform.h"

namespace lq::platform {

// Search conditions of an element below a root. Unset members match
// anything; `max_depth` 1 means direct children only.
struct Conditions {
  std::optional<std::string> name;
  std::optional<std::string> name_contains;
  std::optional<std::string> control_type;  // "Button" or "ButtonControl"
  std::optional<std::string> class_name;
  int max_depth = 0x7fffffff;

  // A name, and optionally a control type.
  static Conditions named(std::string name, std::optional<std::string> control_type = std::nullopt) {
    Conditions c;
    c.name = std::move(name);
    c.control_type = std::move(control_type);
    return c;
  }
};

bool matches(const Element& e, const Conditions& c);

// The first descendant of `root` (depth first, pre-order; the root itself is
// not tested) that meets the conditions, or null. Elements that vanish during
// the walk are skipped.
ElementPtr find_first(const ElementPtr& root, const Conditions& c);

struct Wait {
  std::chrono::milliseconds timeout{10000};
  std::chrono::milliseconds interval{500};
};

// Polls `probe` until it gives a value or the time runs out; the last probe
// happens at or after the time-out.
template <class T>
std::optional<T> poll_until(Clock& clock, Wait w, const std::function<std::optional<T>()>& probe) {
  auto deadline = clock.now() + w.timeout;
  for (;;) {
    if (auto v = probe()) return v;
    if (clock.now() >= deadline) return std::nullopt;
    clock.sleep_for(w.interval);
  }
}

// find_first, repeated every `w.interval` for up to `w.timeout`; null when
// it never appears.
ElementPtr wait_find(Clock& clock, const ElementPtr& root, const Conditions& c, Wait w = {});

// A top-level window by exact title (or, with `partial`, a title containing
// the text), repeated like wait_find.
std::optional<WindowInfo> wait_window(Clock& clock, Desktop& d, const std::string& title, bool partial = false,
                                      Wait w = {});

}  // namespace lq::platform
