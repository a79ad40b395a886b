/*
 * Matches a conversation against the seller's scenario rules and appends buyers to a daily text
 * file. Rules are matched either by searching their keywords in a question, or by building a
 * prompt from the chat and the numbered rules and searching the classifier's answer for a rule's
 * content. Both ways yield an index into the rule array. The file writer stands apart and reports
 * failure by throwing.
 */
#include "scripts/flow_tools.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "json/fields.h"
#include "json/text.h"

namespace lq::scripts {
namespace {

using lq::json::text_field;
using lq::text::contains;
using lq::text::replace_all;
using ojson = nlohmann::ordered_json;

std::string seller_to_robot(const std::string& line) {
  return replace_all(replace_all(line, "你：", "AI客服机器人："), "你的动作：", "AI客服机器人的动作：");
}

std::string prompt_around(const std::string& chat, const std::string& emos) {
  return "我的AI客服机器人和客户最近的聊天记录为：\n" + chat + "\n我需要分类的情景种类为：\n" + emos +
         "\n请为我判断客户的情绪或者行为属于哪一种，你只需要回复对应的条目(包括序号和内容)，请勿添加其他文字。";
}

std::tm local_tm(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// The pair is replaced first, so that a CRLF becomes one space and not two.
std::string one_line(const std::string& s) {
  return replace_all(replace_all(replace_all(s, "\r\n", " "), "\n", " "), "\r", " ");
}


}  // namespace

// Treats the last line as the reply about to be sent and scans back from the line before it to the
// seller's previous message. 客户：在吗, 你：在, 客户：多少钱, 你：十元 gives the first two lines as history, 多少钱 as
// the unanswered message and 十元 as the coming reply.
std::string get_emo_talk_his(const std::vector<std::string>& talk_his) {
  const size_t n = talk_his.size();
  if (n == 0) return "无聊天记录";
  if (n == 1) return talk_his[0];
  std::string q;
  std::optional<size_t> seller;
  size_t j = 0;
  for (size_t i = n - 1; i-- > 0;) {
    const std::string& l = talk_his[i];
    size_t scanned = j++;
    // Tested ahead of the seller check, so a greeting with the seller prefix does not end the
    // scan.
    if (contains(l, "很高兴为您服务，请问有什么可以帮您")) continue;
    if (contains(l, "你：") || contains(l, "你的动作：")) {
      seller = i;
      break;
    }
    if (contains(l, "系统提示：")) continue;
    // Skipped lines are counted as well, so only the line right before the coming reply goes
    // without the space.
    const std::string sep = scanned == 0 ? "" : " ";
    if (contains(l, "客户动作："))
      q = "（" + l + "）" + sep + q;
    else if (contains(l, "客户："))
      q = replace_all(l, "客户：", "") + sep + q;
  }
  if (q.empty()) q = "你好";
  std::string out;
  if (seller)
    for (size_t i = 0; i <= *seller; ++i) out += seller_to_robot(talk_his[i]) + "\n";
  out += "\n客户最新未回复的消息：" + q;
  out += replace_all(talk_his[n - 1], "你：", "\n\nAI客服机器人即将回复的消息：");
  out += "\n";
  return out;
}

std::string get_emo_talk_his_short(const std::vector<std::string>& talk_his) {
  std::string out;
  for (const auto& l : talk_his) out += seller_to_robot(l) + "\n";
  return out;
}

std::string build_emos(const nlohmann::ordered_json& emo_settings) {
  std::string out;
  size_t count = 0;
  if (emo_settings.is_array()) {
    for (const auto& rule : emo_settings) {
      // Counts entries of any shape, so the closing number is 3 for two rules and 1 when the
      // settings are no array.
      ++count;
      std::string no;
      if (rule.is_object() && rule.contains("no")) {
        const auto& n = rule["no"];
        no = n.is_string() ? n.get<std::string>() : n.dump();
      }
      std::string content;
      if (rule.is_object() && rule.contains("emo_content") && rule["emo_content"].is_string())
        content = rule["emo_content"].get<std::string>();
      out += no + "，" + content + "\n";
    }
  }
  out += std::to_string(count + 1) + "，当前聊天状态不属于以上情景\n";
  return out;
}

std::string generate_emo_context(const std::vector<std::string>& talk_recent, const std::string& emos) {
  return prompt_around(get_emo_talk_his(talk_recent), emos);
}

std::string generate_emo_context_short(const std::vector<std::string>& talk_recent, const std::string& emos) {
  return prompt_around(get_emo_talk_his_short(talk_recent), emos);
}

std::string emo_keyword_text(const std::string& gust_question) {
  if (!contains(gust_question, kCardPhrase)) return gust_question;
  std::vector<std::string> kept;
  // Drops whole lines, so text on a card line cannot trigger a keyword while the buyer's other
  // lines still can.
  for (auto& l : lq::text::split(gust_question, "\n"))
    if (!contains(l, kCardPhrase)) kept.push_back(l);
  return lq::text::join(kept, "\n");
}

std::optional<ScenarioHit> match_scenario_keywords(const std::string& text, const ojson& emo_settings) {
  if (!emo_settings.is_array()) return std::nullopt;
  for (size_t i = 0; i < emo_settings.size(); ++i) {
    const std::string kw = text_field(emo_settings[i], "key_words");
    if (kw.empty()) continue;
    // Splits at the full-width comma only. Doubled or trailing commas give empty pieces, which
    // must be passed over because an empty text occurs in every question.
    for (const auto& piece : lq::text::split(kw, "，"))
      if (!piece.empty() && contains(text, piece)) return ScenarioHit{i, piece};
  }
  return std::nullopt;
}

std::optional<size_t> match_scenario_answer(const std::string& answer, const ojson& emo_settings) {
  if (!emo_settings.is_array()) return std::nullopt;
  for (size_t i = 0; i < emo_settings.size(); ++i) {
    // Throws when a rule is no object or has no string emo_content. The number in the answer is
    // not used; the first content found, in list order, decides.
    const std::string c = emo_settings[i].at("emo_content").get<std::string>();
    if (!c.empty() && contains(answer, c)) return i;
  }
  return std::nullopt;
}

std::string trans_defeat_file_name(std::chrono::system_clock::time_point now) {
  std::tm tm = local_tm(now);
  // tm_year counts from 1900 and tm_mon from 0, so 125, 2 and 7 give 2025年3月7日, without leading
  // zeros.
  return std::to_string(tm.tm_year + 1900) + "年" + std::to_string(tm.tm_mon + 1) + "月" + std::to_string(tm.tm_mday) +
         "日_触发情景监控且未转交人员.txt";
}

void save_trans_defeat(const std::string& gustname, const std::string& content, const std::filesystem::path& folder,
                       std::chrono::system_clock::time_point now) {
  std::tm tm = local_tm(now);
  const std::filesystem::path file = folder / trans_defeat_file_name(now);
  char hms[16];
  std::snprintf(hms, sizeof hms, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  const std::string entry = one_line(gustname) + " " + hms + " " + one_line(content) + "\r\n";
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    // Looks again instead of going by the error code, so a folder made meanwhile by another thread
    // or program is accepted.
    if (!std::filesystem::is_directory(folder))
      throw std::runtime_error("无法创建文件夹：" + folder.string() + (ec ? "（" + ec.message() + "）" : ""));
  }
  const bool exists = std::filesystem::exists(file, ec);
  std::ofstream out(file, std::ios::binary | (exists ? std::ios::app : std::ios::trunc));
  if (!out) throw std::runtime_error("无法写入文件：" + file.string() + "（" + std::strerror(errno) + "）");
  if (!exists) out << "客户昵称 时间 情景内容\r\n";
  out << entry;
  // Pushes the buffered text out before the check; a write that failed only as the stream closed
  // would go unreported.
  out.flush();
  if (!out) throw std::runtime_error("无法写入文件：" + file.string());
}

}  // namespace lq::scripts
