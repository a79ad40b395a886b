#include "scripts/rules.h"

#include "json/text.h"

namespace lq::scripts {
namespace {

using lq::text::contains;
using ojson = nlohmann::ordered_json;

const char* kCardPhrase = "我想咨询我的关于商品";

// A field the algorithm needs: a missing one is an error for the caller.
std::string required(const ojson& rule, const char* key) { return rule.at(key).get<std::string>(); }

std::string separator_of(const std::string& key_words) {
  if (contains(key_words, "，")) return "，";
  if (contains(key_words, ",")) return ",";
  return "，";
}

bool matches(const std::string& way, const std::vector<std::string>& words, const std::string& text,
             bool whole_text_equal) {
  if (way == "包含") {
    for (const auto& w : words)
      if (!w.empty() && contains(text, w)) return true;
    return false;
  }
  if (way == "等于") {
    for (const auto& w : words)
      if (!w.empty() && (whole_text_equal ? w == text : false)) return true;
    return false;
  }
  if (way == "同时包含") {
    for (const auto& w : words)
      if (!w.empty() && !contains(text, w)) return false;
    return true;
  }
  return false;
}

bool goods_apply(const ojson& rule, const std::string& watching_link) {
  auto it = rule.find("goods");
  if (it == rule.end()) return true;
  std::string goods = it->is_string() ? it->get<std::string>() : std::string();
  if (goods == "全部商品" || goods.empty()) return true;
  for (const auto& line : lq::text::split(goods, "\n"))
    if (line == watching_link) return true;
  return false;
}

bool dont_repeat(const ojson& rule) {
  auto it = rule.find("dont_repeat");
  if (it == rule.end() || it->is_null()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  if (it->is_string()) return !it->get<std::string>().empty();
  return false;
}

// The text of a talk line after its role prefix (the part after the first
// full-width colon), for comparing "等于" keywords with earlier lines.
std::string after_prefix(const std::string& line) {
  size_t k = line.find("：");
  return k == std::string::npos ? line : line.substr(k + std::string("：").size());
}

}  // namespace

KeywordResult check_key_words_by_question(const std::string& question, const ojson& keywords,
                                          const std::string& watching_link) {
  if (!keywords.is_array() || keywords.empty()) return {};
  const std::string sep = separator_of(required(keywords[0], "key_words"));
  const std::string q = lq::text::py_strip(question);
  for (const auto& rule : keywords) {
    std::string kw = required(rule, "key_words");
    if (kw.empty()) continue;
    if (!goods_apply(rule, watching_link)) continue;
    auto words = lq::text::split(kw, sep);
    const std::string way = required(rule, "match_way");
    if (way != "包含" && way != "等于" && way != "同时包含") continue;
    if (matches(way, words, q, true)) return {required(rule, "msg"), required(rule, "img_path"), rule};
  }
  return {};
}

KeywordResult check_key_words(const std::string& question, const ojson& keywords, const std::string& watching_link,
                              const std::vector<std::string>& talk_his) {
  std::string q = question;
  if (contains(q, kCardPhrase)) {
    auto lines = lq::text::split(q, "\n");
    for (auto it = lines.begin(); it != lines.end(); ++it)
      if (contains(*it, kCardPhrase)) {
        lines.erase(it);
        break;
      }
    q = lq::text::join(lines, "\n");
  }
  KeywordResult r = check_key_words_by_question(q, keywords, watching_link);
  if (r.msg.empty() && r.img_path.empty()) return r;
  if (!dont_repeat(r.rule)) return r;

  const std::string kw = required(r.rule, "key_words");
  const auto words = lq::text::split(kw, separator_of(kw));
  const std::string way = required(r.rule, "match_way");
  // The newest line that is not the buyer's marks the end of the current question.
  const size_t n = talk_his.size();
  size_t boundary = n;
  for (size_t pos = 0; pos < n; ++pos) {
    const auto& line = talk_his[n - 1 - pos];
    if (!contains(line, "客户：") && !contains(line, "客户动作：")) {
      boundary = pos;
      break;
    }
  }
  for (size_t pos = boundary; pos < n; ++pos) {
    const auto& line = talk_his[n - 1 - pos];
    if (contains(line, "你：") || contains(line, "你的动作：") || contains(line, "系统提示：")) continue;
    bool hit = way == "等于" ? matches(way, words, after_prefix(line), true) : matches(way, words, line, false);
    if (hit) return {};
  }
  return r;
}

std::string replace_keywords(const std::string& answer, const ojson& replace_rules) {
  std::string out = answer;
  if (!replace_rules.is_array()) return out;
  for (const auto& rule : replace_rules) {
    std::string kw = required(rule, "key_words");
    if (kw.empty()) continue;
    const std::string target = required(rule, "target_keyword");
    for (const auto& w : lq::text::split(kw, "，"))
      if (!w.empty()) out = lq::text::replace_all(out, w, target);
  }
  return out;
}

bool check_msg_repeat(const std::string& msg, const std::vector<std::string>& talk_his) {
  for (const auto& l : talk_his)
    if (l == msg) return true;
  return false;
}

}  // namespace lq::scripts
