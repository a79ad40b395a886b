// Text, time and file utilities shared by the reception code, the
// parameters and the windows, and the daily error log.
#pragma once

#include <functional>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.h"

namespace lq::tools {

// ---------------------------------------------------------------- time

// Whether hour:minute lies in the off-hours window [start hour, start
// minute, end hour, end minute]: equal hours mean no window; a start hour
// after the end hour wraps past midnight; both bounds count as inside.
// std::invalid_argument unless the window holds exactly four values.
bool is_time_in_range(const std::vector<int>& time_range, int hour, int minute);
// The same for the local time now (from `clock`).
bool is_current_time_in_range(const std::vector<int>& time_range);
bool is_current_time_in_range(const std::vector<int>& time_range, Clock& clock);

// ---------------------------------------------------------------- replies

struct ReplyPiece {
  std::string type;   // "text", "image", "video" or "other"
  std::string value;  // the text, or the path exactly as tagged
  bool operator==(const ReplyPiece&) const = default;
};

// Splits a reply at its file tags "<文件>path</文件>" (the path on one
// line). Text between tags becomes "text" pieces, never empty; a tag becomes
// a piece typed by check_file_type. A "<" that opens no complete tag stays
// in its text piece.
std::vector<ReplyPiece> split_string_by_file_tag(const std::string& input_string);
// The pieces as records {"type": ..., "value": ...}.
nlohmann::ordered_json pieces_to_json(const std::vector<ReplyPiece>& pieces);

// "image", "video" or "other" by the lower-cased text after the path's last
// "." (the whole path when it has none); "other" when no regular file is there.
std::string check_file_type(const std::string& file_path);
bool is_file_exists(const std::string& file_path);

// ---------------------------------------------------------------- texts

// The message without its last mention: from the last "@" before the last
// U+2005 through that U+2005.
std::string remove_at_name(const std::string& msg);
// The first line holds two digits, ":" and two digits in a row (any
// Unicode decimal digits).
bool check_date_time_format(const std::string& input_str);
// The whole text is "订单号" and decimal digits, with at most one final line feed.
bool check_doudian_deal_number(const std::string& input_str);
// "true" in any letter case.
bool check_bool_str(const std::string& var);
// The truth value of any value: false for null, false, 0, "", [] and {}.
bool check_not_empty(const nlohmann::json& var);
// `len` characters from a-z, A-Z, 0-9.
std::string generate_random_string(int len);
// Bound to the focus of the password fields; nothing to do on this platform.
void switch_to_english();

// ---------------------------------------------------------------- browser

// Only http and https addresses without control characters or blanks.
bool is_openable_url(const std::string& url);
// Opens the address in the user's browser, without a shell. When the address
// is refused (not http/https) or the browser cannot be started (the opener
// is missing or ends with a failure within kOpenerGraceSeconds),
// `on_failure` runs, on another thread unless the address was refused.
void open_url(const std::string& url, std::function<void()> on_failure = {});
inline constexpr int kOpenerGraceSeconds = 5;
// The program open_url starts ("xdg-open"); tests replace it.
void set_url_opener(const std::string& program);

// Where the browser executable may be, in the order they are tried: the
// deployment's webdriver.browser_path when set, then this platform's usual
// locations (Edge's, then Chromium's).
std::vector<std::string> edge_candidates();
// The first of `candidates` that exists; nothing when none does.
std::optional<std::string> find_edge_directory(const std::vector<std::string>& candidates);
// The same over edge_candidates().
std::optional<std::string> find_edge_directory();

// ---------------------------------------------------------------- dialogs

// The folder-selection dialog; the chosen folder, or "" when cancelled.
// GUI thread only.
std::string choose_folder();

// ---------------------------------------------------------------- error log

// data/log of the per-user data folder.
std::filesystem::path erro_path();
// The day's file name, "%Y年%m月%d日.e" of the local date.
std::string erro_file_name(Clock::time_point t);
// Appends the text and a line break to the day's error log; a failed append
// is tried once more (never truncating); a second failure throws
// std::system_error. The folder is not created here.
void save_erro(const std::string& erro_str);
void save_erro(const std::string& erro_str, Clock& clock);

}  // namespace lq::tools
