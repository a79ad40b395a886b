// Chat completions: answer post-processing, the one-entry caches, the
// backup-model retry and the decoding of answers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/deploy.h"
#include "json/pyjson.h"
#include "json/text.h"
#include "requset_data/req.h"
#include "helpers.h"
#include "recorder.h"

namespace {

using lq::LocalRequest;
using lq::testing::json_reply;
using lq::testing::Recorder;
using lq::testing::Reply;
using ojson = nlohmann::ordered_json;

const char* const kPath = "/api/v1/chat/completions";
const char* const kFail = "请求失败，请检查网络，可关闭加速器等代理上网工具后重试";

ojson J(const std::string& text) { return ojson::parse(text); }

// A chat-completion reply whose answer text is `content`.
Reply answer(const std::string& content) {
  ojson body = {{"id", "x"}, {"choices", ojson::array({{{"message", {{"role", "assistant"}, {"content", content}}}}})}};
  return json_reply(body.dump());
}

// A model answer as the knowledge-base application writes it.
Reply model_answer(const std::string& ai_reply, const ojson& quote = ojson::array()) {
  // The object is dumped to a string and becomes the message's content, so the client has JSON
  // inside JSON and must parse twice to reach ai_reply.
  ojson m = ojson::object();
  m["ai_reply"] = ai_reply;
  m["quote"] = quote;
  return answer(m.dump());
}

Reply broken() { return json_reply("<html>upstream timed out</html>"); }

// The question document the reply pipeline sends.
std::string question_document(const std::string& model, const std::string& question) {
  ojson doc = ojson::object();
  doc["talk_history"] = ojson::array({"客户：" + question, "你：亲，在的"});
  doc["watching_links"] = ojson::array({"夏季 T恤"});
  doc["gust_question"] = question;
  doc["quote_links_info"] = "店铺's 通用信息😀";
  doc["system_prompt"] = "你是客服";
  doc["ai_model"] = model;
  doc["dataset_id"] = "ds1";
  doc["qa_word"] = question;
  // The apostrophes are replaced after the dump: the one in quote_links_info turns into a
  // backslash and a double quote, which inside a JSON string is an escaped quote, so the document
  // still parses. Replaced before the dump, the backslash and quote would be escaped once more.
  return lq::text::replace_all(lq::json::py_dumps(doc), "'", "\\\"");
}

// Parsing the request body undoes its JSON escaping, so the result can be compared byte for byte
// with the text given to the client.
std::string sent_content(const lq::testing::Recorded& r) {
  return J(r.body)["messages"][0]["content"].get<std::string>();
}

// Both base addresses lead to the fixture's own recorder, and each test gets a new client, so its
// caches start empty. The client is declared after the recorder and is therefore destroyed before
// it.
class Chat : public ::testing::Test {
 protected:
  Chat() {
    lq::config::Deploy d;
    d.set("account_base_url", rec.base_url());
    d.set("fastgpt_base_url", rec.base_url());
    client = std::make_unique<LocalRequest>(d);
  }
  Recorder rec;
  std::unique_ptr<LocalRequest> client;
};

TEST_F(Chat, ReplyTextIsFlattenedAndTrimmed) {
  struct Case {
    const char* sent;
    const char* ai_reply;
    const char* expected;
  };
  // The rows fix the rules and their order. Only a text containing "](" has its links flattened:
  // "](" becomes a full-width colon, "[" goes and ")" becomes a space, which is why q2 loses
  // brackets outside its link and q3 keeps its own. Then one final slash is dropped, and trimming
  // comes last: in q6 a space follows the slash, so the slash stays, while q1 loses its slash and
  // then the space left by ")".
  const Case cases[] = {
      {"q1", "请看[尺码表](https://shop.example/size)/", "请看尺码表：https://shop.example/size"},
      {"q2", "见[图](u) 和 (括号) [x]", "见图：u  和 (括号  x]"},
      {"q3", "价格(含税)是[99]元", "价格(含税)是[99]元"},
      {"q4", "好的/", "好的"},
      {"q5", "好的//", "好的/"},
      {"q6", "好的/ ", "好的/"},
      {"q7", "\u3000 亲，您好 \n", "亲，您好"},
  };
  for (const auto& c : cases) {
    rec.script(kPath, model_answer(c.ai_reply, J(R"([{"q": "问", "a": "答", "score": [{"value": 0.9}], "sourceName": "售后"}])")));
    // Each row sends a different question, so no answer can come from the cache.
    ojson r = client->ask_answer("app-key", c.sent, "chat-1");
    EXPECT_EQ(r["code"], 1) << c.ai_reply;
    EXPECT_EQ(r["msg"], "ok");
    EXPECT_EQ(r["result"]["ai_reply"], c.expected) << c.ai_reply;
    EXPECT_EQ(r["result"]["quote"][0]["sourceName"], "售后");
  }
  auto first = rec.requests().at(0);
  EXPECT_EQ(first.header("Authorization"), "Bearer app-key");
  EXPECT_EQ(J(first.body)["chatId"], "chat-1");
}

TEST_F(Chat, SameQuestionTwiceIsAnsweredFromTheCache) {
  rec.script(kPath, model_answer("发货后3天到"));
  std::string doc = question_document("qwen-max", "几天到？");
  ojson first = client->ask_answer("k", doc, "c");
  ojson second = client->ask_answer("k", doc, "c");
  EXPECT_EQ(rec.count(kPath), 1u);
  EXPECT_EQ(first["msg"], "ok");
  EXPECT_EQ(second["code"], 1);
  EXPECT_EQ(second["msg"], "hit cache");
  // A cache hit differs from the first reply in msg alone; the count of 1 shows that it made no
  // request.
  EXPECT_EQ(second["result"], first["result"]);
  EXPECT_EQ(client->cached_context()["context"], doc);
  // Changing a result handed out leaves the cache alone.
  second["result"]["ai_reply"] = "x";
  EXPECT_EQ(client->ask_answer("k", doc, "c")["result"]["ai_reply"], "发货后3天到");
}

TEST_F(Chat, PlainTextAnswerOfAnOldKnowledgeBase) {
  // Text that is not a model answer comes back as sent, with its spaces, link brackets and final
  // slash, whereas a model's ai_reply is flattened and trimmed. The notice about the old knowledge
  // base takes the place of the quotes.
  rec.script(kPath, answer(" 亲，[请看](链接)/ "));
  for (int i = 0; i < 2; ++i) {
    ojson r = client->ask_answer("k", "问题", "c");
    EXPECT_EQ(lq::json::py_dumps(r),
              lq::json::py_dumps(J(R"({"code": 1, "msg": "ok", "result": {"ai_reply": " 亲，[请看](链接)/ ", "quote": ["知识库版本过低，不支持该功能，请重新创建知识库"]}})")));
  }
  EXPECT_EQ(rec.count(kPath), 2u);  // not cached
  EXPECT_EQ(client->cached_context()["context"], "");
}

TEST_F(Chat, BackupModelAnswersAfterAFailure) {
  const std::string doc = question_document("qwen-max", "能便宜点吗");
  // Differs from doc in ai_model alone. The client has to produce this document itself from doc,
  // and the comparison below is exact, so key order, spacing and escapes count too.
  const std::string backup = question_document("lanqi_emergency_model", "能便宜点吗");
  struct Case {
    const char* name;
    Reply first;
  };
  Reply slow = model_answer("late");
  // The delay must outlast the client's time-out as shortened by set_timeout_scale below;
  // otherwise "late" would be accepted as a good answer with code 1.
  slow.delay_ms = 2500;
  Reply drop;
  drop.drop = true;
  const Case cases[] = {
      {"body not JSON", broken()},
      {"empty ai_reply", model_answer("")},
      {"answer text not JSON", answer("{ai_reply: 1")},
      {"no choices", json_reply(R"({"code": 500})")},
      {"connection closed", drop},
      {"time-out", slow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A recorder and client for each case keep the count of two requests, and the cache, free of
    // what earlier cases left.
    Recorder rec2;
    lq::config::Deploy d;
    d.set("fastgpt_base_url", rec2.base_url());
    LocalRequest cl(d);
    cl.set_timeout_scale(0.03);
    // The replies are served in order: the failure goes to the document's own model, the good
    // answer to the backup.
    rec2.script(kPath, {c.first, model_answer("可以优惠5元")});
    ojson r = cl.ask_answer("k", doc, "c");
    EXPECT_EQ(r["code"], 2);
    // The message names the model that failed, taken from the document's ai_model, not the one
    // that answered.
    EXPECT_EQ(r["msg"], "qwen-max模型请求失败或者超时，已使用备用模型重新请求");
    EXPECT_EQ(r["result"]["ai_reply"], "可以优惠5元");
    auto reqs = rec2.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(sent_content(reqs[0]), doc);
    EXPECT_EQ(sent_content(reqs[1]), backup);
    // The cache holds the backup document with a plain success.
    ojson cached = cl.cached_context();
    EXPECT_EQ(cached["context"], backup);
    EXPECT_EQ(cached["answer"]["code"], 1);
    EXPECT_EQ(cached["answer"]["msg"], "ok");
  }
}

TEST_F(Chat, AfterABackupAnswerTheSameQuestionAsksTheOwnModelAgain) {
  const std::string doc = question_document("glm-4", "退货地址");
  // The first call uses up two replies, the broken one and the backup's answer, and caches the
  // backup document. The second call's document names glm-4 and so does not match the cache; it
  // goes out as the third request and gets the third reply.
  rec.script(kPath, {broken(), model_answer("地址是杭州"), model_answer("地址是杭州市")});
  EXPECT_EQ(client->ask_answer("k", doc, "c")["code"], 2);
  ojson again = client->ask_answer("k", doc, "c");
  EXPECT_EQ(rec.count(kPath), 3u);
  EXPECT_EQ(again["code"], 1);
  EXPECT_EQ(again["result"]["ai_reply"], "地址是杭州市");
}

TEST_F(Chat, BothRequestsFailing) {
  const std::string doc = question_document("qwen-max", "在吗");
  rec.script(kPath, model_answer("先前的回答"));
  client->ask_answer("k", "更早的问题", "c");
  // Resets the count, so that the 2 below covers just the failing request and its backup; the
  // client keeps the answer it has cached.
  rec.clear();
  rec.script(kPath, broken());
  ojson r = client->ask_answer("k", doc, "c");
  EXPECT_EQ(lq::json::py_dumps(r),
            lq::json::py_dumps(ojson{{"code", 0}, {"msg", kFail}, {"result", ""}}));
  EXPECT_EQ(rec.count(kPath), 2u);
  EXPECT_EQ(client->cached_context()["context"], "更早的问题");
}

// One text does not parse and the other is JSON without an ai_model to swap. Each costs one
// request, hence 2; a backup attempt for either would raise the count.
TEST_F(Chat, NoBackupForATextThatIsNotAQuestionDocument) {
  rec.script(kPath, broken());
  EXPECT_EQ(client->ask_answer("k", "不是JSON", "c")["code"], 0);
  EXPECT_EQ(client->ask_answer("k", R"({"no_model": 1})", "c")["code"], 0);
  EXPECT_EQ(rec.count(kPath), 2u);
}

TEST_F(Chat, AnswersInOtherEncodings) {
  ojson m = {{"ai_reply", "亲，支持七天无理由退货"}, {"quote", ojson::array()}};
  ojson body = {{"choices", ojson::array({{{"message", {{"content", m.dump()}}}}})}};
  const std::string text = body.dump();
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // The same body in four wrappings has to decode to the same answer. In the first row nothing
  // names the charset, so the client must recognise GBK from the bytes.
  const Case cases[] = {
      {"gbk undeclared", lq::testing::to_gbk(text), {{"Content-Type", "application/json"}}},
      {"gbk declared", lq::testing::to_gbk(text), {{"Content-Type", "application/json; charset=gbk"}}},
      {"zstd", lq::testing::pack("zstd", text), {{"Content-Type", "application/json"}, {"Content-Encoding", "zstd"}}},
      {"gzip", lq::testing::pack("gzip", text), {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    Reply r = json_reply(c.bytes);
    r.headers = c.headers;
    rec.script(kPath, r);
    // The number makes the questions q0 to q3, since a repeated one would be answered from the
    // cache and leave its encoding untested.
    ojson got = client->ask_answer("k", "q" + std::to_string(n++), "c");
    EXPECT_EQ(got["code"], 1) << c.name;
    EXPECT_EQ(got["result"]["ai_reply"], "亲，支持七天无理由退货") << c.name;
  }
}

TEST_F(Chat, EmotionLevelCachesSuccessesOnly) {
  // The broken reply meets the third call, not the second: the second is a cache hit and takes no
  // reply from the script. The failure then leaves the first success in the cache.
  rec.script(kPath, {answer("退款"), broken()});
  ojson r = client->get_emotion_level("客户：我要退款", "emo-key");
  EXPECT_EQ(lq::json::py_dumps(r), lq::json::py_dumps(ojson{{"code", 1}, {"msg", "ok"}, {"result", "退款"}}));
  EXPECT_EQ(client->get_emotion_level("客户：我要退款", "emo-key")["msg"], "hit cache");
  EXPECT_EQ(rec.count(kPath), 1u);
  ojson failed = client->get_emotion_level("客户：差评", "emo-key");
  EXPECT_EQ(failed, (ojson{{"code", 0}, {"msg", kFail}, {"result", ""}}));
  EXPECT_EQ(client->emo_cached_context()["context"], "客户：我要退款");
  auto reqs = rec.requests();
  EXPECT_EQ(J(reqs[0].body)["chatId"], "emolevel");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer emo-key");
}

// The same GBK reply serves both calls: one decodes it, the other reports a failure. Both calls
// also pass the same text, so a cache shared between the two would show up as code 1 in the
// second.
TEST_F(Chat, EmotionLevelReadsGbkButRewriteDoesNot) {
  ojson body = {{"choices", ojson::array({{{"message", {{"content", "您看这样可以吗"}}}}})}};
  rec.script(kPath, json_reply(lq::testing::to_gbk(body.dump())));
  EXPECT_EQ(client->get_emotion_level("聊天", "k")["result"], "您看这样可以吗");
  EXPECT_EQ(client->rewrite_msg("聊天", "k")["code"], 0);
}

TEST_F(Chat, RewriteRenamesTheSellerAndCaches) {
  rec.script(kPath, {answer("亲，已经为您安排发货啦"), broken()});
  const std::string chat = "聊天记录：\n客户：发货了吗\n你：今天发\n\n即将发送的重复消息：\n你：今天发";
  ojson r = client->rewrite_msg(chat, "rw-key");
  EXPECT_EQ(lq::json::py_dumps(r), lq::json::py_dumps(ojson{{"code", 1}, {"msg", "ok"}, {"result", "亲，已经为您安排发货啦"}}));
  // Both lines of the seller are renamed before sending, while the customer's line and the
  // headings stay as they were. The caller still repeats the original text to get the cache hit
  // below.
  EXPECT_EQ(sent_content(rec.requests().at(0)),
            "聊天记录：\n客户：发货了吗\n客服机器人：今天发\n\n即将发送的重复消息：\n客服机器人：今天发");
  EXPECT_EQ(client->rewrite_msg(chat, "rw-key")["msg"], "hit cache");
  EXPECT_EQ(rec.count(kPath), 1u);
  EXPECT_EQ(client->rewrite_msg("别的", "rw-key")["code"], 0);
  EXPECT_EQ(client->rewrite_cached_context()["answer"]["result"], "亲，已经为您安排发货啦");
}

}  // namespace

#include "requset_data/ask_answer.h"

namespace {

TEST(AskAnswerModule, PostsWithDetailToItsOwnAddress) {
  Recorder rec;
  lq::config::Deploy d;
  d.set("ask_answer_url", rec.base_url() + "/second/api/v1/chat/completions");
  d.set("ask_answer_emo_key", "emo-module-key");
  // These functions are given no client or address, so the settings have to be installed as the
  // current ones before the first call.
  lq::config::set_current(d);
  Reply drop;
  drop.drop = true;
  rec.script("/second/api/v1/chat/completions", {answer("答复"), answer("差评"), drop});
  EXPECT_EQ(lq::requset_data::ask_answer::ask_answer("k1", "问题", "c9"), std::optional<std::string>("答复"));
  EXPECT_EQ(lq::requset_data::ask_answer::get_emotion_level("聊天"), "差评");
  // The same question goes to the server again, as this module does not cache, and meets the
  // dropped connection. The two functions report that differently: ask_answer gives nullopt,
  // get_emotion_level a fixed text that looks like any other result.
  EXPECT_EQ(lq::requset_data::ask_answer::ask_answer("k1", "问题", "c9"), std::nullopt);
  EXPECT_EQ(lq::requset_data::ask_answer::get_emotion_level("聊天"), "请求失败");
  auto reqs = rec.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].body,
            R"({"chatId": "c9", "stream": false, "detail": true, "messages": [{"content": "\u95ee\u9898", "role": "user"}]})");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer k1");
  EXPECT_EQ(J(reqs[1].body)["chatId"], "emolevel");
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer emo-module-key");
  // The settings outlive this test, so they are put back to the defaults before the recorder they
  // point to is gone.
  lq::config::set_current(lq::config::Deploy());
}

}  // namespace
