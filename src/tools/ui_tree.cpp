/*
 * Searches, reads and operates the controls of a window through the platform's element interface.
 * The six public searches are thin wrappers that differ only in which text they compare, how they
 * compare it and whether they go on after a hit; search_list does the work for them all. Paths of
 * child indexes are followed by descend, whose exceptions find_child lets through and
 * find_child_by_paths turns into null. Children are fetched anew at each step, so results reflect
 * the tree at the moment of the walk.
 */
#include "tools/ui_tree.h"

#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "tools/screen.h"

namespace lq::tools {

namespace {

enum class TextOf { name, window_text };
enum class Test { equal, contains };

std::string text_of(const platform::Element& e, TextOf t) {
  return t == TextOf::name ? e.name() : platform::window_text(e);
}

bool hit(const std::string& have, const std::string& want, Test t) {
  // An empty `want` is contained in every text, so a "contains" search for it hits the first
  // control it looks at.
  return t == Test::equal ? have == want : have.find(want) != std::string::npos;
}

// One search of the family over a fetched child list: `all` goes on below
// and after a hit.
void search_list(const std::vector<ElementPtr>& kids, const std::string& text, std::vector<ElementPtr>& result,
                 TextOf of, Test test, bool all) {
  for (auto& child : kids) {
    if (hit(text_of(*child, of), text, test)) {
      result.push_back(child);
      // This leaves the current sibling list and skips what lies below the hit, but the callers up
      // the recursion carry on with their next siblings. If A and B each have a child "x", both
      // are appended, A's first; callers that want one match read the front of `result`.
      if (!all) return;
    }
    auto grand = child->children();
    if (!grand.empty()) search_list(grand, text, result, of, test, all);
  }
}

void search(const ElementPtr& node, const std::string& text, std::vector<ElementPtr>& result, TextOf of, Test test,
            bool all) {
  search_list(node->children(), text, result, of, test, all);
}

}  // namespace

void auto_depth_first_find_one(const ElementPtr& window, const std::string& text, std::vector<ElementPtr>& result) {
  search(window, text, result, TextOf::name, Test::equal, false);
}

void auto_depth_first_match_one(const ElementPtr& window, const std::string& text, std::vector<ElementPtr>& result) {
  search(window, text, result, TextOf::name, Test::contains, false);
}

void depth_first_find_one(const ElementPtr& window, const std::string& text, std::vector<ElementPtr>& result) {
  search(window, text, result, TextOf::window_text, Test::equal, false);
}

void depth_first_match_one(const ElementPtr& window, const std::string& text, std::vector<ElementPtr>& result) {
  search(window, text, result, TextOf::window_text, Test::contains, false);
}

void depth_first_find_all(const ElementPtr& window, const std::string& text, std::vector<ElementPtr>& result) {
  search(window, text, result, TextOf::window_text, Test::equal, true);
}

void depth_first_match_all(const ElementPtr& window, const std::string& text, std::vector<ElementPtr>& result) {
  search(window, text, result, TextOf::window_text, Test::contains, true);
}

bool depth_first_get_all_text(const ElementPtr& control, std::vector<std::string>& result,
                              const std::string& until_text, const std::string& match) {
  for (auto& child : control->children()) {
    std::string name = child->name();
    if (!name.empty()) {
      result.push_back(name);
      // Any `match` other than "in" behaves as equality. The stop comes before the child's own
      // subtree is read, so nothing below the matching child is collected.
      if (!until_text.empty() &&
          (name == until_text || (match == "in" && name.find(until_text) != std::string::npos)))
        return true;
    }
    // The stop text is not passed down, so the same name deeper in the tree does not end the walk.
    // The nested call can therefore only return false, and its result is dropped.
    depth_first_get_all_text(child, result);
  }
  return false;
}

namespace {

ElementPtr descend(const ElementPtr& control, const std::vector<int>& paths) {
  ElementPtr cur = control;
  for (int i : paths) {
    auto kids = cur->children();
    long n = static_cast<long>(kids.size());
    // Of four children, -1 becomes 3 and -4 becomes 0; -5 becomes -1 and is rejected by the range
    // check. An empty path never enters the loop and yields the starting control.
    long at = i < 0 ? n + i : i;
    if (at < 0 || at >= n) throw std::out_of_range("child index " + std::to_string(i) + " of " + std::to_string(n));
    cur = kids[static_cast<size_t>(at)];
  }
  return cur;
}

}  // namespace

ElementPtr find_child_by_paths(const ElementPtr& control, const std::vector<int>& paths) {
  try {
    return descend(control, paths);
  } catch (const std::exception&) {
    return nullptr;
  }
}

ElementPtr find_child_auto(const ElementPtr& window, const std::vector<int>& paths) {
  return find_child_by_paths(window, paths);
}

std::string find_child(const ElementPtr& window, const std::vector<int>& paths) {
  return platform::window_text(*descend(window, paths));
}

void click_control(const ElementPtr& control) {
  platform::Rect r = control->bounding_rectangle();
  // The halves are integers: edges 10 and 21 give 15.
  platform::input().click({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

namespace {

platform::Point first_pointer_position() {
  // A function-local static is set once, so the position belongs to the first
  // align_controls_bottom call without a `pre_position` and serves all later ones in the process.
  // If the pointer cannot be read then, a default point is kept instead.
  static const platform::Point p = [] {
    try {
      return platform::input().cursor();
    } catch (const platform::PlatformError&) {
      return platform::Point{};
    }
  }();
  return p;
}

}  // namespace

void align_controls_bottom(const ElementPtr& control1, const ElementPtr& control2, int delta,
                           std::optional<platform::Point> pre_position) {
  platform::Point pre = pre_position ? *pre_position : first_pointer_position();
  for (;;) {
    // Checked before each turn of the wheel, so a user who takes the mouse regains control after
    // one step at most.
    if (get_point_distance(platform::input().cursor(), pre) > 10) return;
    // Both edges are measured again in each round, because the scrolling moves them.
    int b1 = control1->bounding_rectangle().bottom - delta;
    int b2 = control2->bounding_rectangle().bottom;
    int d = std::abs(b1 - b2);
    // A difference of one pixel counts as level.
    if (d < 2) {
      std::cout << "控件底部已对齐" << std::endl;
      return;
    }
    int tenth = d / 10;
    // The step shrinks with the square of the distance to avoid overshooting: 80 pixels give 64,
    // capped at 50; 35 give 9; below 10 the square is 0 and is raised to 1, so the wheel still
    // turns.
    int step = std::max(1, std::min(50, tenth * tenth));
    platform::input().wheel(b1 < b2 ? step : -step);
  }
}

}  // namespace lq::tools
