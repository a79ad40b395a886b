// Scenario monitoring helpers: the classification prompt, the keyword pass
// over the customer question and the off-hours customer file.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace lq::scripts {

// The line a product card adds to a buyer's question (a product inquiry).
inline constexpr const char kCardPhrase[] = "我想咨询我的关于商品";

// The chat text of the classification prompt (full form).
std::string get_emo_talk_his(const std::vector<std::string>& talk_his);
// The short form: every line with the seller prefixes replaced.
std::string get_emo_talk_his_short(const std::vector<std::string>& talk_his);

// The numbered scenario list for the scenario classification: one line per
// rule ("<no>，<emo_content>\n") and a closing line numbered by the count of
// rules plus one.
std::string build_emos(const nlohmann::ordered_json& emo_settings);

std::string generate_emo_context(const std::vector<std::string>& talk_recent, const std::string& emos);
std::string generate_emo_context_short(const std::vector<std::string>& talk_recent, const std::string& emos);

// The customer question without its product-inquiry lines.
std::string emo_keyword_text(const std::string& gust_question);

struct ScenarioHit {
  size_t rule_index;
  std::string keyword;
};
// The first scenario rule one of whose "，"-separated keywords occurs in `text`.
std::optional<ScenarioHit> match_scenario_keywords(const std::string& text, const nlohmann::ordered_json& emo_settings);
// The first rule whose non-empty emo_content occurs in the classifier's answer.
std::optional<size_t> match_scenario_answer(const std::string& answer, const nlohmann::ordered_json& emo_settings);

// Appends one line for a buyer to the day's off-hours customer file in
// `folder` (created with its header line when missing). Line breaks in the
// name and content are replaced by spaces. A missing folder is created;
// errors (a folder that cannot be made, a file that cannot be written) are
// thrown with their reason.
void save_trans_defeat(const std::string& gustname, const std::string& content,
                       const std::filesystem::path& folder, std::chrono::system_clock::time_point now);
// The file name of that day: "2025年3月7日_触发情景监控且未转交人员.txt".
std::string trans_defeat_file_name(std::chrono::system_clock::time_point now);

}  // namespace lq::scripts
