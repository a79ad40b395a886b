// The main window's and the reception control's rules that need no display:
// version comparison, the check interval, the scenario list, the set-up
// notices, the titles the monitor watches, the installer's name and the
// download speed line.
#pragma once

#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "scripts/flow_tools.h"

namespace lq::apps {

// The part of a title before its first "-", or the whole title.
std::string title_prefix(const std::string& title);

// The check interval as the seller typed it: decimal digits (ASCII or
// full-width), one optional leading sign, blanks around. Nothing when the
// text is no whole number.
std::optional<long long> parse_whole_number(const std::string& text);
// A usable check interval: a whole number of at least 1 second.
std::optional<int> parse_check_wait(const std::string& text);

// The numbered scenario list for the scenario classification (built at
// reception start, and by the scenario editor after a save).
using scripts::build_emos;

// A version text that cannot be compared.
class BadVersion : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// True when the offered version is to be installed: "beta" removed, the
// first three dot-separated parts compared as numbers, part by part; a local
// "test" build also takes the same version. BadVersion when either text has
// fewer than three whole-number parts.
bool check_version(const std::string& local_version, const std::string& version);

// One set-up notice shown before reception on a platform.
struct SetupNotice {
  std::string platform;
  std::string message;
  std::string help_button;  // the help button's text
  std::string page;         // the help page appended to the pages' base address
};
// In the order they are shown.
const std::vector<SetupNotice>& setup_notices();

// The window titles the monitor follows for the chosen platforms.
std::vector<std::string> watch_titles(const std::vector<std::string>& platforms);

// The installer's file name: the title's prefix, the version keeping only
// [0-9A-Za-z.], and "安装包.exe".
std::string installer_file_name(const std::string& title, const std::string& version);

// "下载速度: 512.00 KB/s"; nothing while no time has passed.
std::optional<std::string> speed_text(long long downloaded, double elapsed_seconds);

// The platform display names of the start frame's check buttons, by index.
const std::vector<std::string>& platform_names();

// Whether the relation list has a default relation with an application key.
bool has_default_dataset(const nlohmann::ordered_json& goods_settings);

// What the seller is told when a page could not be opened in a browser.
std::string browser_failed_text(const std::string& url);
// What the seller is told when code run by the event loop failed (a timer,
// a binding, a window's command), and whether the failure is one the seller
// must hear of: not when it only says that a window was closed meanwhile.
inline constexpr const char* kBackgroundError =
    "程序运行中出现错误，刚才的操作可能没有完成。错误详情已记录在错误日志中，如问题反复出现请联系我们。";
bool seller_must_know(const std::string& tcl_message);
// The error log's text of such a failure.
std::string background_error_text(const std::string& message, const std::string& trace);
// The error log's record of an end of the program because the X display
// went away (a log-out, a crash of the display).
inline constexpr const char* kDisplayLostText = "桌面显示连接已断开（注销或显示服务已结束），已停止接待，程序已退出";
// The same for an end that the system asked for with a signal (SIGTERM,
// SIGHUP, SIGINT: a shutdown, a log-out, a session manager), named in it.
inline std::string signal_end_text(int signal) {
  const char* name = signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : signal == SIGINT ? "SIGINT" : nullptr;
  const std::string named = name ? name : "信号" + std::to_string(signal);
  return "收到系统的结束信号（" + named + "，关机、注销或会话结束），已停止接待，程序已退出";
}
// What the seller is told when a help or video link is not set.
inline constexpr const char* kNoLinkText = "暂未设置此链接";

// The windows of a run beside the monitor, which stays on top of them. A
// place is where a window's frame stands (its top-left corner, as in `wm
// geometry`) and the window's own size.
struct WindowPlace {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowPlace&) const = default;
};
// The frame a window manager puts around each window: title bar and
// borders, in pixels; none without a window manager.
struct RunFrame {
  int left = 0, top = 0, right = 0, bottom = 0;
};
struct RunWindowSizes {
  // The work area (the screen less a panel's room): its corner and size.
  int area_x = 0, area_y = 0;
  int screen_width = 0, screen_height = 0;
  int max_width = 0, max_height = 0;  // the largest window there (wm maxsize)
  RunFrame frame;
  // The monitor as it asks, and the width it can narrow to (its texts).
  int monitor_width = 0, monitor_height = 0, monitor_least_width = 0;
  // The test chat as it asks and at least (its input row whole and the
  // newest lines of the conversation above it); the height of its input
  // row, which no other window may cover, and of the input row with those
  // newest lines, which the review window leaves in view.
  bool chat = false;
  int chat_width = 0, chat_height = 0, chat_least_width = 0, chat_least_height = 0;
  int chat_input_height = 0, chat_kept_height = 0;
  // The review window as it asks and at least (every button whole).
  bool review = false;
  int review_width = 0, review_height = 0, review_least_width = 0, review_least_height = 0;
};
struct RunWindowPlaces {
  WindowPlace monitor, chat, review;
  bool stacked = false;  // the review window above the chat
};
// Where the windows of a run stand, each with its frame within the work
// area, none narrower or lower than its least size, none under the monitor
// (which stands against the test chat's right edge, where its following
// puts it; at the area's left without a chat). Beside each other where
// the area is wide enough for the chat, the monitor and the review window
// at their least widths, the monitor narrowed to its texts where only that
// leaves the room; the chat and then the review window take what more they
// ask for. Otherwise stacked: the review window at the top of the column
// left of the monitor, the chat, at least as wide, at its foot; the review
// window's foot above the chat's newest lines and input row, the chat below
// the review window where both fit at their least heights.
RunWindowPlaces arrange_run_windows(const RunWindowSizes& sizes);
// After the monitor has followed a chat window: where the review window
// goes so that the monitor, which stays on top, stands over none of it and
// it over none of the test chat's newest lines and input row, at its least
// size at least. `now` holds where the windows stand (the monitor where it
// has gone). Nothing when the review window is clear where it stands, and
// nothing when no place is. Otherwise, beside the monitor on a side that
// has the room (beside the chat or above its newest lines where the chat
// lies there), else above or below the monitor, else beside the monitor
// narrowed to its texts (`monitor` then holds its new place); of these the
// place that keeps most of the size the review window asks for, and then
// the one nearest to where it stands.
struct ReviewMove {
  WindowPlace review;
  std::optional<WindowPlace> monitor;
  bool operator==(const ReviewMove&) const = default;
};
std::optional<ReviewMove> clear_review_window(const RunWindowSizes& sizes, const RunWindowPlaces& now);

}  // namespace lq::apps
