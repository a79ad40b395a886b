// The question document: the user message of every knowledge-base chat
// request, and the quoted-knowledge text the chat record keeps.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lq::scripts {

// The prompt in force until a knowledge base is matched by name.
extern const char* const kDefaultSystemPrompt;

struct QuestionDocument {
  std::vector<std::string> talk_history;
  std::vector<std::string> watching_links;
  std::string gust_question;
  nlohmann::ordered_json quote_links_info = nlohmann::ordered_json::array();
  std::string system_prompt;  // the knowledge base's prompt followed by the additional prompt
  std::string ai_model;
  std::string dataset_id;
  std::string qa_word;
};

nlohmann::ordered_json to_json(const QuestionDocument& d);

// One-line JSON in the Python-compatible form (", " and ": ", every
// non-ASCII character as \uXXXX), then every single quote turned into a
// backslash and a double quote. The answer cache compares this text byte
// for byte.
std::string encode_question_document(const QuestionDocument& d);

// "商品信息库：<first title> 等<n>个商品信息库\n知识库：<name>", or
// "知识库：<name>" when nothing is quoted.
std::string generate_refrence_show_text(const nlohmann::ordered_json& quote_links_info,
                                        const std::string& dataset_name);

}  // namespace lq::scripts
