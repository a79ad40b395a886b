/*
 * Searches an element tree depth first for a node that meets a set of conditions, and repeats such
 * a search on a clock until it succeeds or the wait runs out. The waiting functions wrap one
 * search in poll_until; a miss is nullopt to the poller and null or nullopt to the caller.
 */
#include "platform/query.h"

namespace lq::platform {

bool matches(const Element& e, const Conditions& c) {
  if (c.name && e.name() != *c.name) return false;
  if (c.name_contains && e.name().find(*c.name_contains) == std::string::npos) return false;
  if (c.control_type) {
    std::string t = e.control_type();
    // An element of type "Button" meets both "Button" and "ButtonControl"; the suffix is accepted
    // only on the condition's side.
    if (*c.control_type != t && *c.control_type != t + "Control") return false;
  }
  if (c.class_name && e.class_name() != *c.class_name) return false;
  return true;
}

namespace {

ElementPtr walk(const ElementPtr& node, const Conditions& c, int depth) {
  // Depth counts from 1 at the root's children, so a max_depth of 0 finds nothing.
  if (depth > c.max_depth) return nullptr;
  std::vector<ElementPtr> kids;
  try {
    kids = node->children();
  } catch (const ElementNotAvailable&) {
    // Only this branch ends; the caller goes on with the next sibling.
    return nullptr;
  }
  for (auto& k : kids) {
    try {
      if (matches(*k, c)) return k;
    } catch (const ElementNotAvailable&) {
      continue;
    }
    if (auto hit = walk(k, c, depth + 1)) return hit;
  }
  return nullptr;
}

}  // namespace

ElementPtr find_first(const ElementPtr& root, const Conditions& c) {
  if (!root) return nullptr;
  return walk(root, c, 1);
}

ElementPtr wait_find(Clock& clock, const ElementPtr& root, const Conditions& c, Wait w) {
  auto r = poll_until<ElementPtr>(clock, w, [&]() -> std::optional<ElementPtr> {
    if (auto e = find_first(root, c)) return e;
    return std::nullopt;
  });
  return r ? *r : nullptr;
}

std::optional<WindowInfo> wait_window(Clock& clock, Desktop& d, const std::string& title, bool partial, Wait w) {
  return poll_until<WindowInfo>(clock, w, [&]() -> std::optional<WindowInfo> {
    return partial ? find_window_containing(d, title) : find_window(d, title);
  });
}

}  // namespace lq::platform
