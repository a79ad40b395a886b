// The plain rules of the reply rules windows, callable without a display:
// how keyword lists are normalised, how the editors' rows become the rule
// lists the reply pipeline reads, and how an off-hours window is read and
// checked.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lq::apps::rules {

using ojson = nlohmann::ordered_json;

// ---------------------------------------------------------------- texts

inline constexpr const char* kSignInFirst = "请先登录！";
inline constexpr const char* kAllGoods = "全部商品";
// What a new scenario row offers as the message before a transfer.
inline constexpr const char* kDefaultTransferMsg =
    "稍等，正在尝试为您转接，若未转交成功则说明专门客服不在线，您可继续向我咨询。";
// The off-hours reply of a new scenario row and of a stored rule without one.
inline constexpr const char* kDefaultNightReply =
    "当前不在人工客服上班时间内，智能客服将继续为您提供服务，人工客服上线后会第一时间给您回复";
// The off-hours window of a new scenario row: none.
std::vector<int> default_night_time();

// The refusal of an off-hours window outside the clock.
inline constexpr const char* kBadNightTime =
    "请填写正确的夜间不转交时段：小时为0到23之间的整数，分钟为0到59之间的整数（结束时间可填24时0分，表示到当天结束）！";
// What the seller is told about a window whose start and end hours are equal.
inline constexpr const char* kNoOffHours =
    "开始和结束的小时相同，表示不设夜间不转交时段：该情景在任何时间都不会使用夜间回复，并照常转交。";

// ---------------------------------------------------------------- keyword lists

// A keyword field as stored: spaces, line feeds and "，" removed at both ends
// (these three only), then every "," turned into "，" (so a "," at an end
// stays, as "，").
std::string normalize_keywords(const std::string& text);

// A field of a stored rule as a window shows it: a text as it is, a missing
// field or null as "", any other value in its JSON form.
std::string shown(const ojson& rule, const char* key);
// Whether a stored truth value is set (true, a non-zero number, a non-empty text).
bool ticked(const ojson& rule, const char* key);

// ---------------------------------------------------------------- keyword rules

// One row of the keyword rules editor as the seller left it.
struct KeywordRow {
  std::string key_words;
  std::string match_way;
  std::string goods;
  std::string msg;
  std::string img_path;
  bool dont_repeat = false;
};

// The new keyword rules: a row is kept when its normalised keywords or its
// reply (untrimmed) are not empty; records {no, key_words, match_way,
// img_path, msg, goods, dont_repeat} numbered "1", "2", ...; products trimmed
// of white space, "全部商品" when empty.
ojson build_keywords(const std::vector<KeywordRow>& rows);

// ---------------------------------------------------------------- replacement rules

struct ReplaceRow {
  std::string key_words;
  std::string target_keyword;
};

// The new replacement rules: rows whose normalised words are not empty, as
// {no, key_words, target_keyword}; the replacement exactly as typed.
ojson build_replace_keywords(const std::vector<ReplaceRow>& rows);

// ---------------------------------------------------------------- scenario rules

struct EmoRow {
  std::string emo_content;
  std::string key_words;
  std::string trans_to;
  std::string msg;
  std::string number;
  bool notice = false;
  ojson night_time;  // the row's off-hours window, as it stands
  std::string night_reply;
};

// The new scenario rules: rows whose description or keywords (as typed) are
// not empty, as {no, emo_content, key_words, trans_to, msg, number, notice,
// night_time, night_reply}; only the keywords are normalised.
ojson build_emo_settings(const std::vector<EmoRow>& rows);

// Gives every stored rule without `night_reply` or `night_time` the default
// one; true when a rule was changed.
bool add_night_defaults(ojson& emo_settings);

// ---------------------------------------------------------------- off-hours window

// A whole number as typed: white space at both ends, an optional sign,
// decimal digits (full-width digits count and are converted). Nothing
// otherwise.
std::optional<int> read_clock_number(const std::string& text);

// The four entries (start hour, start minute, end hour, end minute) as an
// off-hours window: hours 0 to 23, minutes 0 to 59, and 24:00 as an end (the
// end of the day). Nothing when one of them
// is not such a number.
std::optional<std::vector<int>> read_night_time(const std::array<std::string, 4>& texts);

// Whether a window covers no time at all (its start and end hours are
// equal): the reply pipeline's own test does not even count its start as
// off-hours.
bool no_off_hours(const std::vector<int>& window);

// The four numbers of a stored window as the entries show them; "" for a
// missing position.
std::array<std::string, 4> night_time_texts(const ojson& window);

}  // namespace lq::apps::rules
