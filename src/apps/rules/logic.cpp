/*
 * Turns what the rule editors hold into the JSON lists that are stored, and stored values back
 * into text for the fields. The three build functions share one pattern: skip the empty rows,
 * normalise the keywords, and number each kept row from the size of the output so far. The
 * off-hours functions parse four typed entries into a window, reject it as a whole if one entry is
 * bad, and format a stored window for display. Nothing here keeps state; add_night_defaults is the
 * one function that changes its argument.
 */
#include "apps/rules/logic.h"

#include <nlohmann/json.hpp>

#include "json/text.h"
#include "tools/text.h"

namespace lq::apps::rules {

// Start and end hours are equal, which is how a window says that it covers no time.
std::vector<int> default_night_time() { return {0, 0, 0, 0}; }

std::string normalize_keywords(const std::string& text) {
  // Trimming comes before the replacement, so " ，a,b, " first becomes "a,b," and then "a，b，". In
  // the other order the last comma would be trimmed as well.
  return lq::text::replace_all(lq::text::py_strip_chars(text, U" \n，"), ",", "，");
}

std::string shown(const ojson& rule, const char* key) {
  if (!rule.is_object()) return "";
  auto it = rule.find(key);
  if (it == rule.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  // The replace handler puts a substitute character in place of invalid UTF-8, where the default
  // handler would throw.
  return it->dump(-1, ' ', false, ojson::error_handler_t::replace);
}

bool ticked(const ojson& rule, const char* key) {
  if (!rule.is_object()) return false;
  auto it = rule.find(key);
  if (it == rule.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  // Any non-empty text counts as set, whatever it says.
  if (it->is_string()) return !it->get<std::string>().empty();
  return false;
}

ojson build_keywords(const std::vector<KeywordRow>& rows) {
  ojson out = ojson::array();
  for (const KeywordRow& r : rows) {
    const std::string goods = lq::text::py_strip(r.goods);
    const std::string keys = normalize_keywords(r.key_words);
    // A row with a reply but no keywords is kept, so both have to be empty for it to be dropped.
    if (keys.empty() && r.msg.empty()) continue;
    // out.size() counts kept rows only: if the second of three rows is dropped, the third is
    // numbered "2".
    out.push_back(ojson{{"no", std::to_string(out.size() + 1)},
                        {"key_words", keys},
                        {"match_way", r.match_way},
                        {"img_path", r.img_path},
                        {"msg", r.msg},
                        {"goods", goods.empty() ? std::string(kAllGoods) : goods},
                        {"dont_repeat", r.dont_repeat}});
  }
  return out;
}

ojson build_replace_keywords(const std::vector<ReplaceRow>& rows) {
  ojson out = ojson::array();
  for (const ReplaceRow& r : rows) {
    const std::string keys = normalize_keywords(r.key_words);
    // Tested after normalising, so a row holding only spaces or "，" is dropped even if it has a
    // replacement.
    if (keys.empty()) continue;
    out.push_back(
        ojson{{"no", std::to_string(out.size() + 1)}, {"key_words", keys}, {"target_keyword", r.target_keyword}});
  }
  return out;
}

ojson build_emo_settings(const std::vector<EmoRow>& rows) {
  ojson out = ojson::array();
  for (const EmoRow& r : rows) {
    // Tested on the text as typed, unlike the other two lists: a row whose keywords are just "，"
    // is kept, and its key_words are stored as "".
    if (r.emo_content.empty() && r.key_words.empty()) continue;
    out.push_back(ojson{{"no", std::to_string(out.size() + 1)},
                        {"emo_content", r.emo_content},
                        {"key_words", normalize_keywords(r.key_words)},
                        {"trans_to", r.trans_to},
                        {"msg", r.msg},
                        {"number", r.number},
                        {"notice", r.notice},
                        {"night_time", r.night_time},
                        {"night_reply", r.night_reply}});
  }
  return out;
}

bool add_night_defaults(ojson& emo_settings) {
  bool changed = false;
  if (!emo_settings.is_array()) return false;
  for (auto& rule : emo_settings) {
    if (!rule.is_object()) continue;
    // Only a missing field is filled in. One that is present, even as null or an empty text, stays
    // as it is.
    if (!rule.contains("night_reply")) {
      rule["night_reply"] = kDefaultNightReply;
      changed = true;
    }
    if (!rule.contains("night_time")) {
      rule["night_time"] = default_night_time();
      changed = true;
    }
  }
  return changed;
}

std::optional<int> read_clock_number(const std::string& text) {
  const std::u32string s = lq::text::utf8_to_u32(lq::text::py_strip(text));
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == U'+' || s[i] == U'-')) negative = s[i++] == U'-';
  // Catches both an empty entry and a sign with no digits after it.
  if (i == s.size()) return std::nullopt;
  long long v = 0;
  for (; i < s.size(); ++i) {
    char32_t c = s[i];
    int digit;
    if (c >= U'0' && c <= U'9')
      digit = static_cast<int>(c - U'0');
    else if (c >= U'\uFF10' && c <= U'\uFF19')
      digit = static_cast<int>(c - U'\uFF10');
    else
      return std::nullopt;
    if (v < 1'000'000'000LL) v = v * 10 + digit;  // far beyond any clock value
  }
  return static_cast<int>(negative ? -v : v);
}

std::optional<std::vector<int>> read_night_time(const std::array<std::string, 4>& texts) {
  std::vector<int> out;
  for (size_t i = 0; i < texts.size(); ++i) {
    auto v = read_clock_number(texts[i]);
    // The end may be 24:00, the end of the day, which the off-hours check
    // counts as the day's last minute included.
    const int top = i == 2 ? 24 : i % 2 == 0 ? 23 : 59;
    // For i from 0 to 3 the upper limits are 23, 59, 24 and 59. The start may be later than the
    // end, as in 22:00 to 9:30.
    if (!v || *v < 0 || *v > top) return std::nullopt;
    out.push_back(*v);
  }
  // 24:30 passes the separate limits above, so the pair is checked here: with an end hour of 24
  // only minute 0 is accepted.
  if (out[2] == 24 && out[3] != 0) return std::nullopt;
  return out;
}

bool no_off_hours(const std::vector<int>& window) {
  // Asks the range test about the window's own first minute; if even that is outside, the window
  // is taken as empty. at() throws when the window has fewer than two numbers.
  return !lq::tools::is_time_in_range(window, window.at(0), window.at(1));
}

std::array<std::string, 4> night_time_texts(const ojson& window) {
  std::array<std::string, 4> out;
  if (!window.is_array()) return out;
  // Positions beyond the fourth are ignored, and a shorter window leaves the remaining texts
  // empty.
  for (size_t i = 0; i < out.size() && i < window.size(); ++i) {
    const ojson& v = window[i];
    // Text is taken without its JSON quotes, so 22 and "22" both show as 22.
    out[i] = v.is_string() ? v.get<std::string>() : v.is_null() ? "" : v.dump();
  }
  return out;
}

}  // namespace lq::apps::rules
