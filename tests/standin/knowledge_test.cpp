// The knowledge-base side of the stand-in: entries, chat completions, the
// helper applications, and the scripted faults and recorder.
#include <iconv.h>
#include <zlib.h>
#include <zstd.h>

#include "standin_test_util.h"

using namespace standin_test;

namespace {

// The question document as the client writes it: ASCII JSON, then every
// single quote replaced by a backslash and a double quote.
std::string question_document(const std::string& question, const std::string& model = "lanqi-standard",
                              const std::string& dataset_id = "") {
  ojson doc{{"talk_history", "客户：" + question},
            {"watching_links", ojson::array()},
            {"gust_question", question},
            {"quote_links_info", ojson::array()},
            {"system_prompt", "你是客服"},
            {"ai_model", model},
            {"dataset_id", dataset_id},
            {"qa_word", question}};
  std::string text = doc.dump(-1, ' ', true);
  std::string out;
  for (char c : text) {
    // "It's" becomes It\"s. That is a valid escape inside a JSON string, so the document still
    // parses, but its reader gets a double quote where the buyer typed a single one.
    if (c == '\'') out += "\\\"";
    else out.push_back(c);
  }
  return out;
}

// Wraps the content as the single user message of a chat request. A question document passed here
// is JSON text inside a JSON string, so it is escaped a second time when the body is dumped.
ojson chat_body(const std::string& content, const std::string& chat_id = "buyer-1") {
  return ojson{{"chatId", chat_id},
               {"stream", false},
               {"detail", false},
               {"messages", ojson::array({ojson{{"content", content}, {"role", "user"}}})}};
}

// Unpacks a whole compressed body in one call. The window bits choose the container: 15 expects a
// zlib header, 15 + 16 a gzip header. The output buffer is 1 MiB, and a larger result ends in ""
// like a broken one.
std::string inflate_all(const std::string& in, int window_bits) {
  z_stream zs{};
  inflateInit2(&zs, window_bits);
  std::string out(1 << 20, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  inflateEnd(&zs);
  // With Z_FINISH only Z_STREAM_END means that the stream was read to its end and its checksum
  // held. A truncated stream therefore gives "", which cannot equal the expected body.
  if (rc != Z_STREAM_END) return "";
  out.resize(zs.total_out);
  return out;
}

// Takes its input by value because iconv wants a pointer to non-const characters. Three output
// bytes per input byte are enough: a two-byte GBK character takes at most three bytes in UTF-8,
// and ASCII stays at one.
std::string gbk_to_utf8(std::string in) {
  iconv_t cd = iconv_open("UTF-8", "GBK");
  std::string out(in.size() * 3 + 16, '\0');
  char* ip = in.data();
  size_t il = in.size();
  char* op = out.data();
  size_t ol = out.size();
  size_t rc = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return "";
  // iconv counts ol down as it writes, so the buffer size less ol is the length of the converted
  // text.
  out.resize(out.size() - ol);
  return out;
}

}  // namespace

// Gives each test the demo user's token and keys: general is passed to the dataset calls, app_key
// to the chat calls, and collection names the demo entries that the tests list and change.
class KnowledgeTest : public StandinTest {
 protected:
  // The base SetUp has to run first, since demo() and the server are used right after it. The
  // assertions stop a test early if the demo record and the server disagree about the application
  // key.
  void SetUp() override {
    StandinTest::SetUp();
    auto [token, record] = demo();
    demo_token = token;
    general = record["general_apikey"];
    collection = record["datasets"][0]["collection_id"];
    app_key = record["datasets"][0]["api_key"];
    ASSERT_EQ(app_key, server->demo_app_key());
    ASSERT_EQ(record["goodssettings"][0]["api_key"], app_key);  // the default relation
  }
  ojson ask(const std::string& content, const std::string& key) {
    return post_json("/api/v1/chat/completions", chat_body(content), key);
  }
  // The message content is itself JSON text, hence the second parse, which yields a discarded
  // value instead of throwing on plain text. The reply must hold "choices": subscripting a const
  // json with a missing key is undefined, so tests of refusals check contains("choices") instead.
  ojson answer_of(const ojson& reply) {
    return ojson::parse(reply["choices"][0]["message"]["content"].get<std::string>(), nullptr, false);
  }
  std::string demo_token, general, collection, app_key;
};

TEST_F(KnowledgeTest, ChatAnswersFromTheDemoKnowledgeBaseWithQuotes) {
  // The wording differs from the stored question "发什么快递？" on purpose of the check: the entry must
  // be found by likeness, not by equality.
  ojson reply = ask(question_document("你们发什么快递呀？"), app_key);
  ojson ans = answer_of(reply);
  ASSERT_TRUE(ans.is_object()) << reply.dump();
  EXPECT_NE(ans["ai_reply"].get<std::string>().find("云雀快递"), std::string::npos);
  ASSERT_FALSE(ans["quote"].empty());
  const ojson& q = ans["quote"][0];
  EXPECT_EQ(q["q"], "发什么快递？");
  // The reply is the first quoted entry's answer word for word, so the quote shows where the
  // answer came from.
  EXPECT_EQ(q["a"], ans["ai_reply"]);
  EXPECT_EQ(q["sourceName"], "演示店铺知识库");
  EXPECT_GT(q["score"][0]["value"].get<double>(), 0.2);

  // Different questions reach different entries.
  EXPECT_NE(answer_of(ask(question_document("我想退货怎么弄"), app_key))["ai_reply"].get<std::string>().find("7天"),
            std::string::npos);
  // A single quote in the question arrives as \" and is read all the same.
  ojson quoted = answer_of(ask(question_document("It's 尺码怎么选"), app_key));
  ASSERT_TRUE(quoted.is_object());
  EXPECT_NE(quoted["ai_reply"].get<std::string>().find("M码"), std::string::npos);

  // Nothing matches: the plain fallback and no quote.
  ojson none = answer_of(ask(question_document("今天天气如何"), app_key));
  // Without a match the buyer still gets some text; only the quote list tells a fallback from a
  // real answer.
  EXPECT_FALSE(none["ai_reply"].get<std::string>().empty());
  EXPECT_TRUE(none["quote"].empty());
}

// A second user tries each operation on the demo collection with keys of their own. The owner's
// view is read before the change and delete attempts and again at the end, so a refusal that
// altered data all the same would show.
TEST_F(KnowledgeTest, KeysReachOnlyTheirOwnUsersCollections) {
  const std::string phone = "13200000001";
  ASSERT_EQ(sign_up(phone, "pw")["code"], 1);
  std::string token = login(phone, "pw")["token"];
  std::string other_general = user_data(phone, token)["user_data"]["general_apikey"];
  ojson other_ds = call("POST", "/creatdataset", {{"username", phone}, {"dataset_name", "别人的库"}, {"token", token},
                                                  {"model", "lanqi-standard"}, {"system_prompt", ""}})["user_dataset"];

  // Listing, adding, changing and deleting in the demo collection with the other user's key.
  ojson list = post_json("/api/core/dataset/data/list",
                         ojson{{"pageNum", 1}, {"pageSize", 25}, {"collectionId", collection}, {"searchText", ""}},
                         other_general);
  EXPECT_NE(list["code"], 200);
  // The error code alone would not prove that nothing leaked, so the reply must not carry an entry
  // list either.
  EXPECT_FALSE(list.contains("data") && list["data"].contains("data"));
  ojson push = post_json("/api/core/dataset/data/pushData",
                         ojson{{"collectionId", collection}, {"trainingMode", "chunk"},
                               {"data", ojson::array({ojson{{"q", "x"}, {"a", "y"}}})}},
                         other_general);
  EXPECT_NE(push["code"], 200);
  EXPECT_EQ(push["data"]["insertLen"], 0);
  // Read with the owner's key to get a real entry id. With an invented id the update and delete
  // below could fail merely because nothing was found, which would say nothing about ownership.
  ojson page = post_json("/api/core/dataset/data/list",
                         ojson{{"pageNum", 1}, {"pageSize", 100}, {"collectionId", collection}, {"searchText", ""}},
                         general);
  std::string entry_id = page["data"]["data"][0]["_id"];
  int total = page["data"]["total"];
  ojson upd = post_json("/api/core/dataset/data/update", ojson{{"id", entry_id}, {"q", "改"}, {"a", "改"}}, other_general, "PUT");
  EXPECT_NE(upd["code"], 200);
  EXPECT_FALSE(upd["message"].get<std::string>().empty());
  auto del = http_call(port, "DELETE", "/api/core/dataset/data/delete?id=" + entry_id, "",
                       {{"Authorization", "Bearer " + other_general}});
  EXPECT_NE(del.json()["code"], 200);
  // The other user's application key is no key to the demo collection either.
  EXPECT_NE(post_json("/api/core/dataset/data/list",
                      ojson{{"pageNum", 1}, {"pageSize", 25}, {"collectionId", collection}, {"searchText", ""}},
                      other_ds["api_key"].get<std::string>())["code"],
            200);
  // Nor can a chat with it name the demo knowledge base.
  std::string demo_dataset = user_data(server->demo_username(), demo_token)["user_data"]["datasets"][0]["dataset_id"];
  // The key belongs to the other user while the dataset_id inside the question document is the
  // demo one; naming a dataset must not widen what the key reaches.
  ojson chat = ask(question_document("发什么快递", "lanqi-standard", demo_dataset), other_ds["api_key"]);
  EXPECT_FALSE(chat.contains("choices"));
  // An unknown key gets no answer at all.
  EXPECT_FALSE(ask(question_document("发什么快递"), "fastgpt-nothing").contains("choices"));

  page = post_json("/api/core/dataset/data/list",
                   ojson{{"pageNum", 1}, {"pageSize", 100}, {"collectionId", collection}, {"searchText", ""}}, general);
  // An unchanged total shows that neither the push nor the delete took effect, and the first
  // entry's question shows that the update did not.
  EXPECT_EQ(page["data"]["total"], total);
  EXPECT_NE(page["data"]["data"][0]["q"], "改");

  // Its own collection starts empty and answers with the fallback.
  ojson own = answer_of(ask(question_document("发什么快递"), other_ds["api_key"]));
  // The same question finds an entry in the demo knowledge base, so an empty quote here shows that
  // the search stayed within the other user's own dataset.
  EXPECT_TRUE(own["quote"].empty());
}

TEST_F(KnowledgeTest, EntriesPageSearchChangeAndDelete) {
  ojson items = ojson::array();
  for (int i = 0; i < 5; ++i) items.push_back(ojson{{"q", "面料问题" + std::to_string(i)}, {"a", "纯棉"}});
  // One item lacks a question and the next lacks an answer; the two are treated differently below.
  items.push_back(ojson{{"q", ""}, {"a", "没有问题的条目"}});
  items.push_back(ojson{{"q", "有赠品吗"}, {"a", ""}});
  ojson push = post_json("/api/core/dataset/data/pushData",
                         ojson{{"collectionId", collection}, {"trainingMode", "chunk"}, {"data", items}}, general);
  ASSERT_EQ(push["code"], 200) << push.dump();
  // Seven items are sent and six are stored: the one with an empty question is dropped, while the
  // one with an empty answer is kept and later found as the newest entry.
  EXPECT_EQ(push["data"]["insertLen"], 6);

  auto list = [&](int page, int size, const std::string& search) {
    return post_json("/api/core/dataset/data/list",
                     ojson{{"pageNum", page}, {"pageSize", size}, {"collectionId", collection}, {"searchText", search}},
                     general);
  };
  // Five entries match, so at two a page they fall into pages of 2, 2 and 1. Page 3 holds the last
  // one, and page 4 is past the end: an empty list, not an error.
  ojson p1 = list(1, 2, "面料"), p3 = list(3, 2, "面料"), p4 = list(4, 2, "面料");
  EXPECT_EQ(p1["code"], 200);
  EXPECT_EQ(p1["data"]["total"], 5);
  EXPECT_EQ(p1["data"]["data"].size(), 2u);
  EXPECT_EQ(p3["data"]["data"].size(), 1u);
  EXPECT_TRUE(p4["data"]["data"].empty());
  for (const char* k : {"_id", "q", "a"}) EXPECT_TRUE(p1["data"]["data"][0].contains(k)) << k;
  // Search is literal text: "%" and "_" are no wildcards.
  EXPECT_EQ(list(1, 25, "%")["data"]["total"], 0);
  EXPECT_EQ(list(1, 25, "_")["data"]["total"], 0);
  // Newest first.
  EXPECT_EQ(list(1, 1, "")["data"]["data"][0]["q"], "有赠品吗");

  // The search text matches a single entry, so the first result is the one to change.
  std::string id = list(1, 1, "面料问题3")["data"]["data"][0]["_id"];
  ASSERT_EQ(post_json("/api/core/dataset/data/update", ojson{{"id", id}, {"q", "面料是什么"}, {"a", "100%棉"}}, general, "PUT")["code"], 200);
  // "100%棉" occurs only in the new answer, so this shows that the search covers answers as well as
  // questions, that "%" matches itself, and that an update keeps the entry's id.
  EXPECT_EQ(list(1, 25, "100%棉")["data"]["data"][0]["_id"], id);
  auto del = http_call(port, "DELETE", "/api/core/dataset/data/delete?id=" + id, "", {{"Authorization", "Bearer " + general}});
  EXPECT_EQ(del.json()["code"], 200);
  EXPECT_EQ(list(1, 25, "100%棉")["data"]["total"], 0);
  // The id was valid until the delete, so an update must be refused now and must not bring the
  // entry back.
  ojson gone = post_json("/api/core/dataset/data/update", ojson{{"id", id}, {"q", "x"}, {"a", "y"}}, general, "PUT");
  EXPECT_NE(gone["code"], 200);

  // The changed knowledge base answers with the new entries.
  ojson ans = answer_of(ask(question_document("有没有赠品"), app_key));
  // The entry pushed with an empty answer can still be matched and quoted.
  EXPECT_EQ(ans["quote"][0]["q"], "有赠品吗");
}

TEST_F(KnowledgeTest, ScenarioClassificationAndRewrite) {
  // Both helper keys come from the configuration reply, the way a client gets them, not from the
  // server object.
  ojson cfg = call("GET", "/getconfig", {{"version", "v"}, {"agent", "00000000001"}});
  std::string emo_key = cfg["emo"], rewrite_key = cfg["rewrite_key"];
  // Builds the classification prompt around one buyer message. The numbered scenarios are part of
  // the text, so the expected answers below must repeat these lines exactly, number and full-width
  // comma included.
  auto prompt = [](const std::string& buyer) {
    return "我的AI客服机器人和客户最近的聊天记录为：\n客户：你好\nAI客服机器人：您好\n\n客户最新未回复的消息：" + buyer +
           "\n\nAI客服机器人即将回复的消息：好的\n\n我需要分类的情景种类为：\n1，客户要求退货退款\n2，客户威胁给差评或投诉\n"
           "3，当前聊天状态不属于以上情景\n\n请为我判断客户的情绪或者行为属于哪一种，你只需要回复对应的条目(包括序号和内容)，请勿添加其他文字。";
  };
  auto classify = [&](const std::string& buyer) {
    ojson r = post_json("/api/v1/chat/completions", chat_body(prompt(buyer), "emolevel"), emo_key);
    return r["choices"][0]["message"]["content"].get<std::string>();
  };
  EXPECT_EQ(classify("质量太差了我要退货"), "1，客户要求退货退款");
  EXPECT_EQ(classify("再不处理我就投诉你们"), "2，客户威胁给差评或投诉");
  // A message that fits neither of the first two scenarios gets the last one, which here stands
  // for none of the above.
  EXPECT_EQ(classify("好的谢谢"), "3，当前聊天状态不属于以上情景");

  std::string chat = "聊天记录：\n客户：发什么快递\n客服机器人：亲，默认发云雀快递\n\n即将发送的重复消息：\n亲，默认发云雀快递";
  ojson r = post_json("/api/v1/chat/completions", chat_body(chat, "emolevel"), rewrite_key);
  std::string text = r["choices"][0]["message"]["content"];
  // The rewrite must differ from the repeated message yet keep its core phrase; returning the
  // input unchanged or dropping the fact about delivery would both fail.
  EXPECT_NE(text, "亲，默认发云雀快递");
  EXPECT_NE(text.find("默认发云雀快递"), std::string::npos);
}

TEST_F(KnowledgeTest, ScriptedFaultsPerPath) {
  using lq::standin::Fault;
  using lq::standin::FaultSpec;
  // A GET that carries its fields as a form body. The raw reply is returned because the checks
  // need the status, headers and undecoded bytes.
  auto getconfig = [&] {
    return http_call(port, "GET", "/getconfig", "version=v&agent=00000000001",
                     {{"Content-Type", "application/x-www-form-urlencoded"}});
  };
  // Taken before any fault is set; the checks below compare decoded or repeated replies with this
  // text.
  const std::string normal = getconfig().body;
  ASSERT_EQ(ojson::parse(normal)["code"], 1);

  // Here json says whether the body parses to an object. Status 0 is the client's mark for a
  // connection that ended without an answer.
  struct Case {
    Fault fault;
    int status;
    bool json;
  };
  for (const Case& c : {Case{Fault::down, 0, false}, Case{Fault::non_json, 200, false},
                        Case{Fault::http500_json, 500, true}, Case{Fault::http500_text, 500, false},
                        Case{Fault::slow, 200, true}}) {
    server->set_fault("/getconfig", FaultSpec{c.fault, 20, 0, "", ""});
    auto r = getconfig();
    EXPECT_EQ(r.status, c.status) << static_cast<int>(c.fault);
    EXPECT_EQ(r.json().is_object(), c.json) << static_cast<int>(c.fault);
    if (c.json) {
      // http500_json changes only the status and slow only the timing: both bodies equal the
      // normal one byte for byte.
      EXPECT_EQ(r.body, normal);
    }
  }
  server->set_fault("/getconfig", FaultSpec{Fault::refuse, 0, 3, "渠道已停用", ""});
  // The code and message come from the spec itself. The extra parentheses keep the commas within
  // the braces from splitting the macro's arguments.
  EXPECT_EQ(getconfig().json(), (ojson{{"code", 3}, {"msg", "渠道已停用"}}));
  server->set_fault("/getconfig", FaultSpec{Fault::missing_keys, 0, 0, "", ""});
  // The reply still claims success with code 1 but lacks the configuration keys, a case that a
  // client checking only the code would miss.
  EXPECT_EQ(getconfig().json(), (ojson{{"code", 1}, {"msg", "ok"}}));

  server->set_fault("/getconfig", FaultSpec{Fault::gzip, 0, 0, "", ""});
  auto gz = getconfig();
  EXPECT_EQ(gz.headers["content-encoding"], "gzip");
  EXPECT_EQ(inflate_all(gz.body, 15 + 16), normal);
  server->set_fault("/getconfig", FaultSpec{Fault::deflate, 0, 0, "", ""});
  auto df = getconfig();
  EXPECT_EQ(df.headers["content-encoding"], "deflate");
  // "deflate" is sent here with the zlib header, so plain 15 is right; raw deflate data would need
  // negative window bits.
  EXPECT_EQ(inflate_all(df.body, 15), normal);
  server->set_fault("/getconfig", FaultSpec{Fault::zstd, 0, 0, "", ""});
  auto zs = getconfig();
  EXPECT_EQ(zs.headers["content-encoding"], "zstd");
  // The buffer is sized from the length stored in the zstd frame header, so the server has to
  // write that length; the resize then trims to what was really unpacked.
  std::string plain(ZSTD_getFrameContentSize(zs.body.data(), zs.body.size()), '\0');
  plain.resize(ZSTD_decompress(plain.data(), plain.size(), zs.body.data(), zs.body.size()));
  EXPECT_EQ(plain, normal);
  server->set_fault("/getconfig", FaultSpec{Fault::gbk, 0, 0, "", ""});
  auto gb = getconfig();
  EXPECT_NE(gb.headers["content-type"].find("charset=gbk"), std::string::npos);
  EXPECT_NE(gb.body, normal);  // not UTF-8 any more
  // Compared as parsed JSON after conversion, so the content has to match but not the byte layout.
  EXPECT_EQ(ojson::parse(gbk_to_utf8(gb.body)), ojson::parse(normal));

  // Faults belong to their path, and clearing them restores every path.
  EXPECT_EQ(login(server->demo_username(), server->demo_password())["code"], 1);
  // The gbk fault is still set at this point, so the login above ran beside an active fault on
  // another path.
  server->clear_faults();
  EXPECT_EQ(getconfig().body, normal);
}

// Counted faults: which of five requests on a path get the fault.
TEST_F(KnowledgeTest, CountedFaultsHitTheChosenRequests) {
  using lq::standin::Fault;
  using lq::standin::FaultSpec;
  // Returns only the JSON code: 1 for a normal reply, 9 for the scripted refusal, so five calls
  // give a readable pattern.
  auto code = [&] {
    return http_call(port, "GET", "/getconfig", "version=v&agent=00000000001",
                     {{"Content-Type", "application/x-www-form-urlencoded"}})
        .json()["code"]
        .get<int>();
  };
  // skip is how many requests pass before the fault starts and times how many it then hits, with
  // -1 for no end. With skip 1 and times 1 the first request passes, the second gets 9 and the
  // last three pass again.
  struct Case {
    const char* name;
    int skip;
    int times;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"the second", 1, 1, {1, 9, 1, 1, 1}},
      {"the next two", 0, 2, {9, 9, 1, 1, 1}},
      {"from the third on", 2, -1, {1, 1, 9, 9, 9}},
      {"none", 0, 0, {1, 1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultSpec f{Fault::refuse, 0, 9, "第N次失败", ""};
    f.skip = c.skip;
    f.times = c.times;
    server->set_fault("/getconfig", f);  // setting a fault starts its count afresh
    std::vector<int> got;
    for (int i = 0; i < 5; ++i) got.push_back(code());
    EXPECT_EQ(got, c.codes);
  }
}

TEST_F(KnowledgeTest, ModelFaultLeavesTheBackupModelAnswering) {
  using lq::standin::Fault;
  // The last field limits the fault to requests for that model. The model name sits inside the
  // question document, within the message content, so the server has to read that far to decide.
  server->set_fault("/api/v1/chat/completions", lq::standin::FaultSpec{Fault::http500_text, 0, 0, "", "lanqi-pro"});
  // Goes through http_call because the test needs the HTTP status, which ask does not return.
  auto raw = [&](const std::string& model) {
    return http_call(port, "POST", "/api/v1/chat/completions", chat_body(question_document("发什么快递", model)).dump(),
                     {{"Authorization", "Bearer " + app_key}, {"Content-Type", "application/json"}});
  };
  EXPECT_EQ(raw("lanqi-pro").status, 500);
  auto backup = raw("lanqi_emergency_model");
  ASSERT_EQ(backup.status, 200);
  EXPECT_NE(answer_of(backup.json())["ai_reply"].get<std::string>().find("云雀"), std::string::npos);
  // A third model also passes, so the fault follows the model name and not the path as a whole.
  EXPECT_EQ(raw("lanqi-standard").status, 200);
}

TEST_F(KnowledgeTest, RecorderKeepsRawRequests) {
  // Empties the record so that the size check below counts just the one request that follows.
  server->clear_requests();
  auto r = http_call(port, "DELETE", "/api/core/dataset/data/delete?id=nope", "",
                     {{"Authorization", "Bearer " + general}, {"X-First", "1"}, {"x-Second", "2"}});
  ASSERT_EQ(r.status, 200);
  auto rec = server->requests();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].method, "DELETE");
  EXPECT_EQ(rec[0].target, "/api/core/dataset/data/delete?id=nope");
  // path is the target without its query string, while target keeps the query as sent.
  EXPECT_EQ(rec[0].path, "/api/core/dataset/data/delete");
  EXPECT_TRUE(rec[0].body.empty());
  // The header went out as "Authorization", so the lookup by name ignores case.
  EXPECT_EQ(rec[0].header("authorization"), "Bearer " + general);
  std::vector<std::string> names;
  for (const auto& h : rec[0].headers) names.push_back(h.first);
  auto first = std::find(names.begin(), names.end(), "X-First");
  auto second = std::find(names.begin(), names.end(), "x-Second");
  ASSERT_NE(first, names.end());
  ASSERT_NE(second, names.end());
  // Both iterators point into the same vector, so comparing them compares positions: headers are
  // kept in the order and spelling in which they were sent.
  EXPECT_LT(first, second);
}
