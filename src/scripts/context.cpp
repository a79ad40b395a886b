/*
 * Turns a talk history, oldest line first, into the texts a reply works from. The question is
 * gathered by walking back from the newest line to a stop marker, the recent context by walking
 * back until enough marker lines are taken, and both are then put back in time order. The other
 * functions map product titles through the seller's relations and clean up single texts. Nothing
 * is kept between calls.
 */
#include "scripts/context.h"

#include <filesystem>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "json/fields.h"
#include "json/text.h"

namespace lq::scripts {
namespace {

using lq::json::text_field;
using lq::text::contains;

bool contains_any(const std::string& s, const std::vector<std::string>& parts) {
  for (const auto& p : parts)
    if (contains(s, p)) return true;
  return false;
}


bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

QuestionText read_gust_question(const PlatformProfile& p, const std::vector<std::string>& talk_his,
                                bool add_hello, bool group_chat) {
  // Built newest first as pieces, then joined: each taken line is followed by
  // a line break unless it sits at position 0 of the history.
  std::vector<const std::string*> q_lines, qa_lines;
  // Distance of each taken line from the newest one, which is 0; skipped lines count too.
  std::vector<size_t> q_pos, qa_pos;
  const size_t n = talk_his.size();
  for (size_t pos = 0; pos < n; ++pos) {
    const std::string& line = talk_his[n - 1 - pos];
    if (group_chat && p.group_takes_newest_only && pos > 0) break;
    const bool skip = contains_any(line, p.question_skip_containing) ||
                      (!p.question_skip_not_containing.empty() && !contains(line, p.question_skip_not_containing));
    // A line can match both a skip and a stop rule: with this flag it is passed over and the scan
    // goes on, without it the stop check ends the scan.
    if (skip && p.question_skip_before_stop) continue;
    if (contains_any(line, p.question_stop)) break;
    if (skip) continue;
    q_lines.push_back(&line);
    q_pos.push_back(pos);
    if (!contains_any(line, p.qa_exclude)) {
      qa_lines.push_back(&line);
      qa_pos.push_back(pos);
    }
  }
  // Walks the pieces backwards to restore time order. For 客户：a followed by 客户：b, b has position 0
  // and a position 1, giving a, a line break, b. If the newest line was skipped, the text ends in
  // a line break.
  auto join = [](const std::vector<const std::string*>& lines, const std::vector<size_t>& pos) {
    std::string out;
    for (size_t i = lines.size(); i-- > 0;) {
      out += lq::text::replace_all(*lines[i], "客户：", "");
      if (pos[i] != 0) out += '\n';
    }
    return out;
  };
  QuestionText r{join(q_lines, q_pos), join(qa_lines, qa_pos)};
  if (p.strip_clock_times) r.gust_question = strip_clock_times(r.gust_question);
  if (r.gust_question.empty() && p.hello_if_empty && add_hello) r.gust_question = "你好";
  // Comes last so that the copy has its clock times removed and may be the greeting; a qa_word
  // gathered from lines keeps its clock times.
  if (r.qa_word.empty() && p.qa_takes_question) r.qa_word = r.gust_question;
  return r;
}

std::vector<std::string> read_talk_recent(const PlatformProfile& p, const std::vector<std::string>& talk_his) {
  if (talk_his.empty()) {
    if (p.recent_when_empty.empty()) return {};
    return {p.recent_when_empty};
  }
  std::vector<std::string> out;
  int count = 0;
  for (size_t i = talk_his.size(); i-- > 0;) {
    // Checked before a line is taken, so the result starts at the marker line that filled the
    // count. With recent_lines 1, the history marker, other, marker, other returns its last two
    // lines; too few markers return everything.
    if (count >= p.recent_lines) break;
    if (contains(talk_his[i], p.recent_marker)) ++count;
    out.push_back(talk_his[i]);
  }
  return {out.rbegin(), out.rend()};
}

std::string format_title(const std::string& title, const nlohmann::ordered_json& goods_settings) {
  if (!goods_settings.is_array()) return title;
  for (const auto& g : goods_settings) {
    if (text_field(g, "full_title") != title) continue;
    std::string f = text_field(g, "format_title");
    if (!f.empty()) return f;
  }
  return title;
}

std::vector<std::string> convert_watching_links(const std::vector<std::string>& links,
                                                const nlohmann::ordered_json& goods_settings) {
  if (links.empty()) return {};
  std::vector<std::string> mapped;
  mapped.reserve(links.size());
  for (const auto& t : links) {
    const std::string* out = &t;
    if (goods_settings.is_array()) {
      // every relation of that full title is looked at; the last one decides
      for (const auto& g : goods_settings) {
        if (!g.is_object()) continue;
        auto full = g.find("full_title");
        if (full == g.end() || !full->is_string() || full->get_ref<const std::string&>() != t) continue;
        auto f = g.find("format_title");
        const bool has_format = f != g.end() && f->is_string() && !f->get_ref<const std::string&>().empty();
        // A last relation without a format_title puts the full title back, even after an earlier
        // one had set a formatted title.
        out = has_format ? &f->get_ref<const std::string&>() : &full->get_ref<const std::string&>();
      }
    }
    mapped.push_back(*out);
  }
  std::vector<std::string> rev;
  // Repeats are judged after mapping, so two full titles sharing one formatted title collapse.
  // Going from the end, A, B, A becomes B, A.
  std::unordered_set<std::string> seen;
  for (size_t i = mapped.size(); i-- > 0;)
    if (seen.insert(mapped[i]).second) rev.push_back(mapped[i]);
  return {rev.rbegin(), rev.rend()};
}

std::optional<std::string> buyer_picture_path(const std::string& line) {
  static const std::string open = "<文件>", close = "</文件>";
  if (!contains(line, open) || !contains(line, close) || !contains(line, "客户：")) return std::nullopt;
  size_t start = line.rfind(open) + open.size();
  size_t end = line.find(close, start);
  std::string raw = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (raw.empty()) return raw;
  std::string norm = std::filesystem::path(raw).lexically_normal().string();
  while (norm.size() > 1 && norm.back() == '/') norm.pop_back();
  return norm;
}

std::string strip_clock_times(const std::string& s) {
  static const std::string h = "时", m = "分", sec = "秒";
  std::string out;
  size_t i = 0;
  auto at = [&](size_t k, const std::string& w) { return s.compare(k, w.size(), w) == 0; };
  while (i < s.size()) {
    size_t k = i;
    // The length test must come first, because compare throws when its start lies beyond the end
    // of the string.
    bool ok = k + 2 <= s.size() && is_digit(s[k]) && is_digit(s[k + 1]) && at(k + 2, h);
    if (ok) {
      k += 2 + h.size();
      ok = k + 2 <= s.size() && is_digit(s[k]) && is_digit(s[k + 1]) && at(k + 2, m);
    }
    if (ok) {
      k += 2 + m.size();
      ok = k + 2 <= s.size() && is_digit(s[k]) && is_digit(s[k + 1]) && at(k + 2, sec);
    }
    if (ok) {
      // In 112时05分09秒 the first 1 fails the test and is copied, then the rest matches and is
      // jumped over.
      i = k + 2 + sec.size();
    } else {
      out += s[i++];
    }
  }
  return out;
}

}  // namespace lq::scripts
