/*
 * Turns the text typed in the settings windows into the counts and lists that get stored, and
 * stored lists back into display text. The functions keep no state and touch no widget. Stored
 * JSON of an unexpected shape reads as empty text or an empty list. Filter text passes through
 * read_filter_list before unstorable_filter_item, because the check works on single items.
 */
#include "apps/platform_settings/logic.h"

#include <nlohmann/json.hpp>

#include "json/text.h"

namespace lq::apps::platform_settings {

namespace {

const std::string kWideComma = "，";

}  // namespace

int table_height(size_t rows) {
  if (rows < 3) return 100;
  if (rows < 6) return 200;
  return 300;
}

std::string platform_notice(const std::string& platform, bool use_pdd_web, bool use_doudian_web) {
  const std::string tail =
      "必须依次填入所有接待账号昵称，聊天框内显示什么就填什么！推荐填入所有可能出现在与客户聊天框中的接待账号的昵称，"
      "这样能在反复转交中获得更好的消息识别效果。";
  if (platform == kQianNiu) return "接待千牛" + tail;
  if (platform == kPdd && !use_pdd_web) return "推荐接待拼多多网页版，接待非网页版" + tail;
  if (platform == kDouDian && !use_doudian_web) return "推荐接待抖店网页版，接待非网页版" + tail;
  return "不同的店铺使用不同的默认知识库可以在下方添加并填入接待账号昵称（聊天框内显示什么就填什么）和对应的默认知识库";
}

std::optional<long long> read_count(const std::string& text) {
  std::string s = lq::text::py_strip(text);
  size_t i = 0;
  bool negative = false;
  // The sign is consumed here, so a lone "+" or "-" leaves no digits and is refused just below, as
  // is blank text.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    // Far beyond any count: keep the value from overflowing.
    if (v < 1'000'000'000'000LL) v = v * 10 + (s[i] - '0');
  }
  return negative ? -v : v;
}

std::string bad_window_count_message(const std::string& platform) {
  if (platform == kXianYv || platform == kPdd || platform == kJingDong || platform == kDouDian)
    return "请填写正确的" + platform + "多开数量！";
  return "";
}

std::string window_count_range_message(const std::string& platform) {
  // An empty first message marks a platform without a count, so the list of platforms is kept in
  // one place.
  if (bad_window_count_message(platform).empty()) return "";
  return platform + "多开数量请填写不小于1的整数！";
}

std::string field_of(const ojson& record, const char* key) {
  if (!record.is_object()) return "";
  auto it = record.find(key);
  // The type is tested before get, which throws on a value that is not a string.
  return it != record.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string api_key_of(const std::string& name, const ojson& datasets) {
  std::string key;
  if (!datasets.is_array()) return key;
  // No early exit: with duplicate names the later record overwrites the key found before it.
  for (const auto& d : datasets)
    if (d.is_object() && field_of(d, "dataset_name") == name) key = field_of(d, "api_key");
  return key;
}

ojson build_default_datasets(const std::vector<AccountRow>& rows, const ojson& datasets) {
  ojson out = ojson::array();
  for (size_t i = 0; i < rows.size(); ++i) {
    const AccountRow& r = rows[i];
    // Row 0 stays even when empty, because pdd_name_of takes item 0 for the default and skips it.
    // With rows default, ("A", "kb1") and ("B", ""), the result has two items: the default and
    // "A".
    if (i > 0 && (r.nick_name.empty() || r.dataset_name.empty())) continue;
    out.push_back(ojson{{"nick_name", r.nick_name},
                        {"dataset_name", r.dataset_name},
                        {"api_key", api_key_of(r.dataset_name, datasets)}});
  }
  return out;
}

std::string pdd_name_of(const ojson& default_datasets) {
  Texts names;
  if (default_datasets.is_array())
    for (size_t i = 1; i < default_datasets.size(); ++i) names.push_back(field_of(default_datasets[i], "nick_name"));
  return lq::text::join(names, kWideComma);
}

ojson build_title_links(const std::vector<LinkRow>& rows) {
  ojson out = ojson::array();
  for (const LinkRow& r : rows) {
    std::string title = lq::text::py_strip(r.format_title);
    if (title.empty() || r.link.empty()) continue;
    // The number comes from the items kept so far, not from the row, so skipped rows leave no gap:
    // if the second of three rows is empty, the third is stored as "2".
    out.push_back(ojson{{"no", std::to_string(out.size() + 1)}, {"format_title", title}, {"link", r.link}});
  }
  return out;
}

std::string show_filter_list(const Texts& items) { return lq::text::join(items, kWideComma); }

Texts read_filter_list(const std::string& text) {
  // One separator serves the whole text. "A，B,C" gives "A" and "B,C", and the second is then
  // refused by unstorable_filter_item, while "A,B,C" gives three items.
  const std::string sep = text.find(kWideComma) != std::string::npos ? kWideComma : ",";
  Texts out;
  for (auto& piece : lq::text::split(text, sep))
    if (!piece.empty()) out.push_back(piece);
  return out;
}

std::optional<std::string> unstorable_filter_item(const Texts& items) {
  for (const auto& item : items)
    if (item.find(',') != std::string::npos || item.find('@') != std::string::npos) return item;
  return std::nullopt;
}

std::string unstorable_item_message(const std::string& item) {
  return "“" + item + "”中含有英文逗号“,”或“@”，无法保存，请去掉后重试！";
}

}  // namespace lq::apps::platform_settings
