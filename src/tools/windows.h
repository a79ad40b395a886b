// Window calls by native handle, for the browser windows of the web
// reception accounts, and finders of the desktop clients' top-level windows.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace lq::tools {

using platform::WindowHandle;

// Restores the window when it is minimised, then asks for the foreground.
// platform::NoSuchWindow when the handle names no window.
void bring_window_to_front_by_handle(WindowHandle hwnd);
// Restores a minimised window and gives true; false (and nothing done) for a
// window that is not minimised or does not exist.
bool deiconify_window_by_handle(WindowHandle hwnd);
void maximize_window_by_handle(WindowHandle hwnd);
// No effect for a handle that names no window.
void minimize_window_by_handle(WindowHandle hwnd);

// The same for handles kept as text (the browser-window registry keeps its
// handles so, the empty text while no window is open): a text that is not a
// whole number fails with platform::PlatformError.
void bring_window_to_front_by_handle(const std::string& hwnd);
bool deiconify_window_by_handle(const std::string& hwnd);
void maximize_window_by_handle(const std::string& hwnd);
void minimize_window_by_handle(const std::string& hwnd);
WindowHandle parse_window_handle(const std::string& hwnd);

// The first top-level window whose title equals `title`, as an element; null
// when there is none. `backend` ("uia" or "win32") is accepted for the
// callers' sake; both read the same desktop here.
platform::ElementPtr find_window_from_title(const std::string& title, const std::string& backend = "uia");
// The top-level windows of the desktop clients, or null.
platform::ElementPtr find_wechat_window();    // title "微信"
platform::ElementPtr find_qianniu_window();   // title containing "-接待中心", or "千牛接待台"
platform::ElementPtr find_pdd_window();       // title "拼多多工作台"
platform::ElementPtr find_doudian_window();   // title containing "[商家]"
// The rectangle of the last top-level window titled "转移会话";
// platform::NoSuchWindow when there is none.
platform::Rect find_pdd_tran_to_rect();

}  // namespace lq::tools
