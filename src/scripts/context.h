// Readers of the conversation: the customer question, the knowledge-base
// query text, the recent context, picture lines and the viewed products.
// Pure functions over explicit inputs; each platform's differences come
// from its PlatformProfile.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "scripts/profile.h"

namespace lq::scripts {

struct QuestionText {
  std::string gust_question;
  std::string qa_word;
};

// `add_hello`: the seller's setting add_hello_if_not_gust_question;
// `group_chat`: the customer is a group (WeChat).
QuestionText read_gust_question(const PlatformProfile& p, const std::vector<std::string>& talk_his,
                                bool add_hello = false, bool group_chat = false);

std::vector<std::string> read_talk_recent(const PlatformProfile& p, const std::vector<std::string>& talk_his);

// The formatted title of the first relation whose full_title equals `title`
// and whose format_title is not empty; otherwise the title itself.
std::string format_title(const std::string& title, const nlohmann::ordered_json& goods_settings);

// Viewed titles mapped to the seller's formatted titles (the last relation
// of a full title decides), repeats removed keeping the latest position.
std::vector<std::string> convert_watching_links(const std::vector<std::string>& links,
                                                const nlohmann::ordered_json& goods_settings);

// The path of a buyer picture line ("客户：" with "<文件>...</文件>"), or
// nullopt for any other line.
std::optional<std::string> buyer_picture_path(const std::string& line);

// Removes every "HH时MM分SS秒" (two decimal digits each) from a text.
std::string strip_clock_times(const std::string& s);

}  // namespace lq::scripts
