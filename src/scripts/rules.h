// The seller's keyword rules, replacement rules and the repeat check.
// Stateless; the rule lists are read, never changed.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lq::scripts {

// Reply text, picture/video path and the rule that fired (null when none).
struct KeywordResult {
  std::string msg;
  std::string img_path;
  nlohmann::ordered_json rule;  // null for the empty result
  bool fired() const { return !rule.is_null(); }
};

KeywordResult check_key_words_by_question(const std::string& question, const nlohmann::ordered_json& keywords,
                                          const std::string& watching_link);

KeywordResult check_key_words(const std::string& question, const nlohmann::ordered_json& keywords,
                              const std::string& watching_link, const std::vector<std::string>& talk_his);

std::string replace_keywords(const std::string& answer, const nlohmann::ordered_json& replace_rules);

bool check_msg_repeat(const std::string& msg, const std::vector<std::string>& talk_his);

}  // namespace lq::scripts
