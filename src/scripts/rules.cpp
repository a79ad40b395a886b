#include "scripts/rules.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "json/text.h"
#include "scripts/flow_tools.h"

namespace lq::scripts {
namespace {

using lq::text::contains;
using ojson = nlohmann::ordered_json;

// A field the algorithm needs: a missing one (or one of another type) is
// an error for the caller.
const std::string& required(const ojson& rule, const char* key) {
  return rule.at(key).get_ref<const std::string&>();
}

std::string_view separator_of(std::string_view key_words) {
  if (key_words.find("，") != std::string_view::npos) return "，";
  if (key_words.find(',') != std::string_view::npos) return ",";
  return "，";
}

// Calls f on every piece of `s` split at `sep` (empty pieces included)
// until f returns false; returns whether every call returned true.
template <class F>
bool each_piece(std::string_view s, std::string_view sep, F&& f) {
  size_t start = 0;
  for (;;) {
    size_t k = s.find(sep, start);
    if (!f(s.substr(start, k == std::string_view::npos ? std::string_view::npos : k - start))) return false;
    if (k == std::string_view::npos) return true;
    start = k + sep.size();
  }
}

// Substring test; glibc's memmem is much quicker than a first-byte scan on
// UTF-8 Chinese text, where the same lead bytes come up everywhere.
bool occurs(std::string_view text, std::string_view w) {
  return w.size() <= text.size() && ::memmem(text.data(), text.size(), w.data(), w.size()) != nullptr;
}

enum class Way { contains_any, equals, contains_all, other };

Way way_of(const std::string& way) {
  if (way == "包含") return Way::contains_any;
  if (way == "等于") return Way::equals;
  if (way == "同时包含") return Way::contains_all;
  return Way::other;
}

bool matches(Way way, std::string_view key_words, std::string_view sep, std::string_view text) {
  switch (way) {
    case Way::contains_any:
      return !each_piece(key_words, sep, [&](std::string_view w) {
        return w.empty() || !occurs(text, w);
      });
    case Way::equals:
      return !each_piece(key_words, sep, [&](std::string_view w) { return w.empty() || w != text; });
    case Way::contains_all:
      return each_piece(key_words, sep, [&](std::string_view w) {
        return w.empty() || occurs(text, w);
      });
    case Way::other:
      return false;
  }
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

struct KeywordRules::Rule {
  const ojson* rule;
  bool complete;                 // has every field the matching reads
  std::string_view key_words;
  Way way = Way::other;
  bool bound = false;            // limited to some products
  std::string_view goods;
  size_t first_keyword = 0, end_keyword = 0;  // range in keywords_
};

struct KeywordRules::Keyword {
  std::string_view text;
  std::uint32_t lead;  // the first character's filter bit
};

namespace {

// A 65,536-bit filter of the characters of a question: a keyword whose
// first character is not in the question cannot occur in it.
struct CharFilter {
  std::array<std::uint64_t, 1024> bits{};
  // The first code point of s (a stray byte counts as itself), folded to 16 bits.
  static std::uint32_t key_of(std::string_view s, size_t* used = nullptr) {
    if (s.empty()) return 0;
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    std::uint32_t c = b(0);
    size_t n = 1;
    if (c >= 0xF0 && s.size() >= 4) {
      c = (c & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
      n = 4;
    } else if (c >= 0xE0 && s.size() >= 3) {
      c = (c & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
      n = 3;
    } else if (c >= 0xC0 && s.size() >= 2) {
      c = (c & 0x1F) << 6 | (b(1) & 0x3F);
      n = 2;
    }
    if (used) *used = n;
    return c & 0xFFFF;
  }
  explicit CharFilter(std::string_view text) {
    // Every byte position is entered, so a keyword that starts at any
    // position of the text (even inside a broken sequence) passes.
    for (size_t i = 0; i < text.size(); ++i) {
      std::uint32_t k = key_of(text.substr(i));
      bits[k >> 6] |= std::uint64_t{1} << (k & 63);
    }
  }
  static constexpr std::uint32_t kAlways = 0xFFFFFFFF;  // a keyword the filter cannot judge
  // The filter key of a keyword: kAlways when its first character is cut
  // short, since the text may hold that byte sequence inside a longer one.
  static std::uint32_t keyword_key(std::string_view w) {
    if (w.empty()) return kAlways;
    const unsigned char c = static_cast<unsigned char>(w[0]);
    const size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return w.size() < want ? kAlways : key_of(w);
  }
  bool has(std::uint32_t k) const { return k == kAlways || (bits[k >> 6] >> (k & 63) & 1); }
};

}  // namespace

KeywordRules::KeywordRules(const ojson& rules) : rules_(&rules) { prepare(); }

KeywordRules::KeywordRules(std::shared_ptr<const ojson> rules) : owner_(std::move(rules)), rules_(owner_.get()) {
  prepare();
}

KeywordRules::~KeywordRules() = default;

void KeywordRules::prepare() {
  if (!rules_ || !rules_->is_array()) return;
  prepared_.reserve(rules_->size());
  // Offsets first, views once the arena no longer moves.
  std::vector<std::pair<size_t, size_t>> kw_at, goods_at;
  for (const ojson& r : *rules_) {
    Rule p{&r, false, {}, Way::other, false, {}};
    if (r.is_object()) {
      auto kw = r.find("key_words");
      auto way = r.find("match_way");
      auto msg = r.find("msg");
      auto img = r.find("img_path");
      p.complete = kw != r.end() && kw->is_string() && way != r.end() && way->is_string() && msg != r.end() &&
                   msg->is_string() && img != r.end() && img->is_string();
      if (kw != r.end() && kw->is_string()) {
        const std::string& k = kw->get_ref<const std::string&>();
        kw_at.emplace_back(arena_.size(), k.size());
        arena_ += k;
      } else {
        kw_at.emplace_back(0, 0);
      }
      if (way != r.end() && way->is_string()) p.way = way_of(way->get_ref<const std::string&>());
      auto goods = r.find("goods");
      if (goods != r.end() && goods->is_string()) {
        const std::string& g = goods->get_ref<const std::string&>();
        p.bound = !(g == "全部商品" || g.empty());
        goods_at.emplace_back(arena_.size(), g.size());
        arena_ += g;
      } else {
        goods_at.emplace_back(0, 0);
      }
    } else {
      kw_at.emplace_back(0, 0);
      goods_at.emplace_back(0, 0);
    }
    prepared_.push_back(p);
  }
  const std::string_view all(arena_);
  for (size_t i = 0; i < prepared_.size(); ++i) {
    prepared_[i].key_words = all.substr(kw_at[i].first, kw_at[i].second);
    prepared_[i].goods = all.substr(goods_at[i].first, goods_at[i].second);
  }
  // One separator for the whole list, chosen from the first rule.
  if (prepared_.empty()) return;
  const ojson& first = (*rules_)[0];
  separator_known_ = first.is_object() && first.contains("key_words") && first["key_words"].is_string();
  if (!separator_known_) return;
  const std::string_view sep = separator_of(first["key_words"].get_ref<const std::string&>());
  for (Rule& r : prepared_) {
    r.first_keyword = keywords_.size();
    each_piece(r.key_words, sep, [&](std::string_view w) {
      keywords_.push_back({w, CharFilter::keyword_key(w)});
      return true;
    });
    r.end_keyword = keywords_.size();
  }
}

KeywordResult KeywordRules::check_key_words_by_question(const std::string& question,
                                                        const std::string& watching_link) const {
  if (prepared_.empty()) return {};
  if (!separator_known_) required(*prepared_[0].rule, "key_words");  // the error of reading it
  const std::string q = lq::text::py_strip(question);
  const CharFilter filter(q);
  auto occurs_in_q = [&](const Keyword& k) { return filter.has(k.lead) && occurs(q, k.text); };
  for (const Rule& r : prepared_) {
    // A rule that lacks a field fails where the field is first needed.
    if (!r.complete) required(*r.rule, "key_words");
    if (r.key_words.empty()) continue;
    if (r.bound && each_piece(r.goods, "\n", [&](std::string_view line) { return line != watching_link; }))
      continue;
    if (!r.complete) required(*r.rule, "match_way");
    if (r.way == Way::other) continue;
    bool hit = false;
    switch (r.way) {
      case Way::contains_any:
        for (size_t i = r.first_keyword; i < r.end_keyword && !hit; ++i)
          hit = !keywords_[i].text.empty() && occurs_in_q(keywords_[i]);
        break;
      case Way::equals:
        for (size_t i = r.first_keyword; i < r.end_keyword && !hit; ++i)
          hit = !keywords_[i].text.empty() && keywords_[i].text == q;
        break;
      case Way::contains_all:
        hit = true;
        for (size_t i = r.first_keyword; i < r.end_keyword && hit; ++i)
          hit = keywords_[i].text.empty() || occurs_in_q(keywords_[i]);
        break;
      case Way::other:
        break;
    }
    if (hit) return {required(*r.rule, "msg"), required(*r.rule, "img_path"), *r.rule};
  }
  return {};
}

KeywordResult check_key_words_by_question(const std::string& question, const ojson& keywords,
                                          const std::string& watching_link) {
  return KeywordRules(keywords).check_key_words_by_question(question, watching_link);
}

KeywordResult check_key_words(const std::string& question, const ojson& keywords, const std::string& watching_link,
                              const std::vector<std::string>& talk_his) {
  return KeywordRules(keywords).check_key_words(question, watching_link, talk_his);
}

KeywordResult KeywordRules::check_key_words(const std::string& question, const std::string& watching_link,
                                            const std::vector<std::string>& talk_his) const {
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
  KeywordResult r = check_key_words_by_question(q, watching_link);
  if (r.msg.empty() && r.img_path.empty()) return r;
  if (!dont_repeat(r.rule)) return r;

  const std::string kw = required(r.rule, "key_words");
  const std::string_view sep = separator_of(kw);
  const Way way = way_of(required(r.rule, "match_way"));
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
    bool hit = matches(way, kw, sep, way == Way::equals ? after_prefix(line) : line);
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

namespace {

// `s` without the run of `fill` characters at its end.
std::string without_fill(std::string s, const std::vector<std::string>& fill) {
  for (bool cut = true; cut;) {
    cut = false;
    for (const std::string& f : fill) {
      if (!f.empty() && s.size() > f.size() && s.compare(s.size() - f.size(), f.size(), f) == 0) {
        s.resize(s.size() - f.size());
        cut = true;
      }
    }
  }
  return s;
}

}  // namespace

bool check_msg_repeat(const std::string& msg, const std::vector<std::string>& talk_his,
                      const std::vector<std::string>& fill) {
  const std::string plain = without_fill(msg, fill);
  for (const auto& l : talk_his)
    if (l == msg || (!fill.empty() && without_fill(l, fill) == plain)) return true;
  return false;
}

}  // namespace lq::scripts
