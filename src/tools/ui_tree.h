// Walks over the automation trees of the desktop chat clients: depth-first
// searches for a control by its text, the collection of every text below a
// control, descents along child-index paths and two mouse actions.
//
// Two kinds of control meet here, both lq::platform::Element: the `auto_`
// searches and depth_first_get_all_text compare an element's name (UI
// Automation controls); the plain depth_first_ searches compare its window
// text (desktop-layer controls, platform::window_text).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace lq::tools {

using platform::ElementPtr;

// First control whose name equals `text`, searched below `window` (never
// `window` itself). A hit ends the scan of its own sibling list only, so
// `result` may receive later hits too; its first entry is the first match in
// depth-first pre-order. Automation errors reach the caller.
void auto_depth_first_find_one(const ElementPtr& window, const std::string& text, std::vector<ElementPtr>& result);
// The same with "name contains `text`".
void auto_depth_first_match_one(const ElementPtr& window, const std::string& text, std::vector<ElementPtr>& result);
// The same two on window texts.
void depth_first_find_one(const ElementPtr& window, const std::string& text, std::vector<ElementPtr>& result);
void depth_first_match_one(const ElementPtr& window, const std::string& text, std::vector<ElementPtr>& result);
// Every control below `window` whose window text equals (contains) `text`,
// in depth-first pre-order, also below a hit.
void depth_first_find_all(const ElementPtr& window, const std::string& text, std::vector<ElementPtr>& result);
void depth_first_match_all(const ElementPtr& window, const std::string& text, std::vector<ElementPtr>& result);

// Appends the non-empty names of every descendant of `control` in
// depth-first pre-order. With `until_text`, a direct child whose name equals
// it (`match` "eq") or contains it (`match` "in") ends the walk right after
// its name is appended; the result is then true.
bool depth_first_get_all_text(const ElementPtr& control, std::vector<std::string>& result,
                              const std::string& until_text = "", const std::string& match = "eq");

// Follows a child-index path (negative indexes count from the end); null
// when any step fails.
ElementPtr find_child_by_paths(const ElementPtr& control, const std::vector<int>& paths);
// The same; null stands for the failed descent.
ElementPtr find_child_auto(const ElementPtr& window, const std::vector<int>& paths);
// The window text of the control the path reaches; failures reach the caller
// (platform::PlatformError, std::out_of_range for a missing child).
std::string find_child(const ElementPtr& window, const std::vector<int>& paths);

// One primary-button click at the centre of the control's rectangle.
void click_control(const ElementPtr& control);

// Scrolls with the wheel until the bottom of `control1` less `delta` is level
// with the bottom of `control2`; stops when the user moves the mouse more
// than 10 pixels from `pre_position` (default: the pointer position when the
// tools were first used).
void align_controls_bottom(const ElementPtr& control1, const ElementPtr& control2, int delta = 0,
                           std::optional<platform::Point> pre_position = std::nullopt);

}  // namespace lq::tools
