// The seller's keyword rules, replacement rules and the repeat check.
// Stateless; the rule lists are read, never changed.
#pragma once

#include <memory>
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

// A keyword-rule list prepared for matching: the rules' texts are looked up
// once per list version instead of once per question. It refers into the
// list, which must outlive it (or be held through the shared pointer).
class KeywordRules {
 public:
  explicit KeywordRules(const nlohmann::ordered_json& rules);
  explicit KeywordRules(std::shared_ptr<const nlohmann::ordered_json> rules);
  ~KeywordRules();
  KeywordRules(const KeywordRules&) = delete;
  KeywordRules& operator=(const KeywordRules&) = delete;

  KeywordResult check_key_words(const std::string& question, const std::string& watching_link,
                                const std::vector<std::string>& talk_his) const;
  KeywordResult check_key_words_by_question(const std::string& question, const std::string& watching_link) const;
  const nlohmann::ordered_json& source() const { return *rules_; }

 private:
  struct Rule;
  struct Keyword;
  void prepare();
  std::shared_ptr<const nlohmann::ordered_json> owner_;
  const nlohmann::ordered_json* rules_;
  std::vector<Rule> prepared_;
  std::vector<Keyword> keywords_;  // every rule's keywords, split with the list's separator
  std::string arena_;              // the rules' keyword and product texts, side by side
  bool separator_known_ = false;   // the first rule has its keywords
};

KeywordResult check_key_words_by_question(const std::string& question, const nlohmann::ordered_json& keywords,
                                          const std::string& watching_link);

KeywordResult check_key_words(const std::string& question, const nlohmann::ordered_json& keywords,
                              const std::string& watching_link, const std::vector<std::string>& talk_his);

std::string replace_keywords(const std::string& answer, const nlohmann::ordered_json& replace_rules);

// Whether `msg` is one whole line of `talk_his`; with `fill`, also where
// one of them ends in a run of those characters the other lacks.
bool check_msg_repeat(const std::string& msg, const std::vector<std::string>& talk_his,
                      const std::vector<std::string>& fill = {});

}  // namespace lq::scripts
