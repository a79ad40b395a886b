/*
 * Turns a question document into the text sent to the answer service, and words the reference text
 * for the chat record. The document exists in two forms, a JSON tree and a directly written
 * string, which must keep the same members in the same order. Quoted product information that is
 * not an array counts as empty throughout.
 */
#include "scripts/question_doc.h"

#include "json/pyjson.h"
#include "json/text.h"

namespace lq::scripts {

// Adjacent literals join into one string, so each numbered rule brings its own line break.
// ReplyCore starts with this prompt and replaces it when a dataset matches.
const char* const kDefaultSystemPrompt =
    "我开了一家网上店铺，现在需要你来充当客服，我会为你准备一个知识库。每次发起对话时我都会将知识库内容、对话背景以及客户发来的消息一同发给你，"
    "知识库可能很长，你只需提炼和理解与客户消息相关的知识，并模拟真实的人类语气给出对客户的回答。请务必遵循以下回复要求："
    "\n1、请保证你的回答高效而简洁，请勿包含任何情绪表达，请勿回复任何与客户消息无关的内容。"
    "\n2、遇到不会的问题请勿杜撰，请表达歉意并表示对方可以查看商品详情页。"
    "\n3、请勿以任何形式邀请客户进行进一步提问，你要做的只是回复客户的消息。"
    "\n4、请不要提及你是AI大模型以及你是从知识库中获得的知识。"
    "\n5、请勿给出与聊天记录中相重复的回答。"
    "\n6、当你无法判断客户询问的是哪个商品且无法回答客户的问题时，我允许你邀请客户发送要咨询的商品的链接。"
    "\n7、你的回答请勿包含任何markdown语法，直接回复文字内容即可。";

nlohmann::ordered_json to_json(const QuestionDocument& d) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["talk_history"] = d.talk_history;
  j["watching_links"] = d.watching_links;
  j["gust_question"] = d.gust_question;
  j["quote_links_info"] = d.quote_links_info.is_array() ? d.quote_links_info : nlohmann::ordered_json::array();
  j["system_prompt"] = d.system_prompt;
  j["ai_model"] = d.ai_model;
  j["dataset_id"] = d.dataset_id;
  j["qa_word"] = d.qa_word;
  return j;
}

namespace {

// An empty list comes out as "[]", and the separator goes before each item but the first.
void quoted_list(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += lq::json::py_quote(items[i]);
  }
  out += ']';
}

}  // namespace

std::string encode_question_document(const QuestionDocument& d) {
  // Written member by member (the same text as dumping to_json(d)), so the
  // long talk history is not copied into a JSON tree first.
  std::string out;
  // A rough guess that saves reallocations; the string still grows when the lines are longer.
  out.reserve(256 + d.talk_history.size() * 64);
  out += "{\"talk_history\": ";
  quoted_list(out, d.talk_history);
  out += ", \"watching_links\": ";
  quoted_list(out, d.watching_links);
  out += ", \"gust_question\": " + lq::json::py_quote(d.gust_question);
  out += ", \"quote_links_info\": ";
  out += d.quote_links_info.is_array() ? lq::json::py_dumps(d.quote_links_info) : std::string("[]");
  out += ", \"system_prompt\": " + lq::json::py_quote(d.system_prompt);
  out += ", \"ai_model\": " + lq::json::py_quote(d.ai_model);
  out += ", \"dataset_id\": " + lq::json::py_quote(d.dataset_id);
  out += ", \"qa_word\": " + lq::json::py_quote(d.qa_word);
  out += '}';
  // Runs over the finished text, so quotes inside values change too: it's becomes it\"s, which a
  // JSON reader takes as an escaped double quote.
  return lq::text::replace_all(out, "'", "\\\"");
}

std::string generate_refrence_show_text(const nlohmann::ordered_json& quote_links_info,
                                        const std::string& dataset_name) {
  if (!quote_links_info.is_array() || quote_links_info.empty()) return "知识库：" + dataset_name;
  std::string first;
  const auto& e = quote_links_info[0];
  // Each test guards the next access. If one fails, the title stays blank and the count is still
  // given.
  if (e.is_object() && e.contains("format_titles") && e["format_titles"].is_array() &&
      !e["format_titles"].empty() && e["format_titles"][0].is_string())
    first = e["format_titles"][0].get<std::string>();
  return "商品信息库：" + first + " 等" + std::to_string(quote_links_info.size()) + "个商品信息库\n知识库：" +
         dataset_name;
}

}  // namespace lq::scripts
