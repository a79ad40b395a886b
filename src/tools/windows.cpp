/*
 * Passes window commands to the shared platform desktop and looks up client windows by title. Text
 * handles are parsed first and then go to the numeric overloads, so bad text throws before the
 * desktop is touched. The finders turn a matching window into an element through one helper.
 */
#include "tools/windows.h"

#include <charconv>

namespace lq::tools {

using platform::ShowCommand;

void bring_window_to_front_by_handle(WindowHandle hwnd) {
  auto& d = platform::desktop();
  // Restore is sent only to a minimised window, since it would also take a maximised one back to
  // its normal size.
  if (d.is_iconic(hwnd)) d.show_window(hwnd, ShowCommand::restore);
  d.set_foreground(hwnd);
}

bool deiconify_window_by_handle(WindowHandle hwnd) {
  auto& d = platform::desktop();
  if (!d.is_iconic(hwnd)) return false;
  d.show_window(hwnd, ShowCommand::restore);
  return true;
}

void maximize_window_by_handle(WindowHandle hwnd) { platform::desktop().show_window(hwnd, ShowCommand::maximize); }

void minimize_window_by_handle(WindowHandle hwnd) { platform::desktop().show_window(hwnd, ShowCommand::minimize); }

WindowHandle parse_window_handle(const std::string& hwnd) {
  WindowHandle h = 0;
  auto [end, ec] = std::from_chars(hwnd.data(), hwnd.data() + hwnd.size(), h);
  // from_chars stops at the first character it can't use, so "12ab" gives 12 with end at "a"; the
  // end check refuses it. A number too large for the handle type sets ec.
  if (hwnd.empty() || ec != std::errc() || end != hwnd.data() + hwnd.size())
    throw platform::PlatformError("not a window handle: \"" + hwnd + "\"");
  return h;
}

void bring_window_to_front_by_handle(const std::string& hwnd) {
  bring_window_to_front_by_handle(parse_window_handle(hwnd));
}
bool deiconify_window_by_handle(const std::string& hwnd) { return deiconify_window_by_handle(parse_window_handle(hwnd)); }
void maximize_window_by_handle(const std::string& hwnd) { maximize_window_by_handle(parse_window_handle(hwnd)); }
void minimize_window_by_handle(const std::string& hwnd) { minimize_window_by_handle(parse_window_handle(hwnd)); }

namespace {

platform::ElementPtr element_of(const std::optional<platform::WindowInfo>& w) {
  if (!w) return nullptr;
  // Only NoSuchWindow becomes null; other exceptions reach the caller.
  try {
    return platform::desktop().element(w->handle);
  } catch (const platform::NoSuchWindow&) {
    return nullptr;  // closed in between
  }
}

}  // namespace

platform::ElementPtr find_window_from_title(const std::string& title, const std::string&) {
  return element_of(platform::find_window(platform::desktop(), title));
}

platform::ElementPtr find_wechat_window() { return find_window_from_title("微信"); }

platform::ElementPtr find_qianniu_window() {
  // The first match decides: if it closes before its element is made, the result is null and later
  // windows aren't tried.
  for (auto& w : platform::desktop().windows())
    if (w.title.find("-接待中心") != std::string::npos || w.title == "千牛接待台") return element_of(w);
  return nullptr;
}

platform::ElementPtr find_pdd_window() { return find_window_from_title("拼多多工作台"); }

platform::ElementPtr find_doudian_window() {
  return element_of(platform::find_window_containing(platform::desktop(), "[商家]"));
}

platform::Rect find_pdd_tran_to_rect() {
  auto all = platform::find_windows(platform::desktop(), "转移会话");
  // back() on an empty list is undefined, so this check must come first.
  if (all.empty()) throw platform::NoSuchWindow("转移会话");
  return all.back().rect;
}

}  // namespace lq::tools
