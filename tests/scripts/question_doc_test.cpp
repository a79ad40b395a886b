// Exact bytes of the question document and the quoted-knowledge text.
#include <gtest/gtest.h>

#include "scripts/question_doc.h"

#include "json/pyjson.h"
#include "json/text.h"

namespace lq::scripts {
namespace {

// Pins the text of the question document byte for byte, because encode_question_document has to
// agree with to_json followed by py_dumps and a quote replacement. An empty document fixes the
// member order, and the last test covers the text that names the quoted knowledge.
TEST(QuestionDocument, GoldenBytes) {
  QuestionDocument d;
  d.talk_history = {"客户：你好\"呀'", "你：<文件>/m/a.png</文件>\t\x01"};
  d.watching_links = {"连衣裙A"};
  // The apostrophe comes out as an escaped double quote, and the emoji, which lies beyond U+FFFF,
  // as the surrogate pair d83d and de00.
  d.gust_question = "It's \xF0\x9F\x98\x80\r\n\b\f\\";
  d.quote_links_info = nlohmann::ordered_json::parse(
      R"([{"format_titles":["*"],"info":"店铺","index":1,"from_title":"店铺总体信息"}])");
  d.system_prompt = std::string("P") + "附加";
  d.ai_model = "m";
  d.dataset_id = "d1";
  // Byte 0x7f is ASCII but not printable, so it is escaped as well; a check for bytes from 0x80 up
  // would miss it.
  d.qa_word = "Ünï\x7f";
  const std::string golden =
      R"({"talk_history": ["\u5ba2\u6237\uff1a\u4f60\u597d\"\u5440\"", "\u4f60\uff1a<\u6587\u4ef6>/m/a.png</\u6587\u4ef6>\t\u0001"], )"
      R"("watching_links": ["\u8fde\u8863\u88d9A"], "gust_question": "It\"s \ud83d\ude00\r\n\b\f\\", )"
      R"("quote_links_info": [{"format_titles": ["*"], "info": "\u5e97\u94fa", "index": 1, "from_title": "\u5e97\u94fa\u603b\u4f53\u4fe1\u606f"}], )"
      R"("system_prompt": "P\u9644\u52a0", "ai_model": "m", "dataset_id": "d1", "qa_word": "\u00dcn\u00ef\u007f"})";
  EXPECT_EQ(encode_question_document(d), golden);
  // the same text as the JSON tree written by the Python-compatible writer
  EXPECT_EQ(lq::text::replace_all(lq::json::py_dumps(to_json(d)), "'", "\\\""), golden);
}

TEST(QuestionDocument, EmptyListsAndMemberOrder) {
  QuestionDocument d;
  EXPECT_EQ(encode_question_document(d),
            R"({"talk_history": [], "watching_links": [], "gust_question": "", "quote_links_info": [], )"
            R"("system_prompt": "", "ai_model": "", "dataset_id": "", "qa_word": ""})");
}

TEST(QuestionDocument, ReferenceText) {
  auto three = nlohmann::ordered_json::parse(
      R"([{"format_titles":["*"],"info":"a"},{"format_titles":["A"],"info":"b"},{"format_titles":["B"],"info":"c"}])");
  // Three entries give the title of the first one and the count 3; an empty list drops the product
  // line altogether.
  EXPECT_EQ(generate_refrence_show_text(three, "售后库"), "商品信息库：* 等3个商品信息库\n知识库：售后库");
  EXPECT_EQ(generate_refrence_show_text(nlohmann::ordered_json::array(), "售后库"), "知识库：售后库");
}

}  // namespace
}  // namespace lq::scripts
