// The client against a scripted local server: the exact request of every
// call, the fallback of every call under each failure, replies passed on.
#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/deploy.h"
#include "json/pyjson.h"
#include "requset_data/req.h"
#include "helpers.h"
#include "recorder.h"

namespace {

using lq::LocalRequest;
using lq::testing::deploy_for;
using lq::testing::json_reply;
using lq::testing::Recorder;
using lq::testing::Reply;
using ojson = nlohmann::ordered_json;
using Call = std::function<ojson(LocalRequest&)>;

// Checks the client at the level of bytes on the wire. One table of named calls with fixed
// arguments feeds three kinds of test: the exact request each call sends, the result it falls back
// to when a service fails, and how good or refusing replies are handed on. The call names are the
// keys that tie the tables together, so renaming or adding one means touching each table that
// lists it. Most tests share a recorder and a client from one class; the failure tests build their
// own.
const std::string kUser = "13800000000";
// The digest appears written out in the expected bodies below, so changing the password text means
// changing those too.
const std::string kDigest = LocalRequest::hash_str("密码123");
// The blank and the slash show the difference between encodings: "tok+en%2F1" in a form, unchanged
// in JSON.
const std::string kToken = "tok en/1";

ojson J(const char* text) { return ojson::parse(text); }

// Every call with fixed arguments.
std::map<std::string, Call> calls() {
  // Being a map, it is walked in alphabetical order of the names, not in the order written here.
  std::map<std::string, Call> m;
  m["get_config"] = [](LocalRequest& c) { return c.get_config("0.7.7", "渠道 01"); };
  m["send_sms"] = [](LocalRequest& c) {
    // Three parameters must become three separate "params" pairs. The ampersand inside the last
    // one has to arrive as %26, or it would split the form.
    return c.send_sms(kUser, "gust_notice", {"千牛 店铺A", "张三", "退款&换货"}, "13900000000");
  };
  m["register"] = [](LocalRequest& c) {
    // The third argument, an empty invitation code, is sent as 000001.
    return c.register_(kUser, kDigest, "", "1234", "00000000001");
  };
  m["login"] = [](LocalRequest& c) { return c.login(kUser, kDigest); };
  m["reset_password"] = [](LocalRequest& c) { return c.reset_password(kUser, kDigest, "5678"); };
  m["get_notion_list"] = [](LocalRequest& c) {
    return c.get_notion_list("null", "0.7.7", "any", "00000000001");
  };
  m["get_user_data"] = [](LocalRequest& c) { return c.get_user_data(kUser, kToken); };
  m["creat_dataset"] = [](LocalRequest& c) {
    // Of the last three arguments only the middle one is filled, which shows in the expected body
    // that it lands in system_prompt and not in either neighbour.
    return c.creat_dataset(kUser, "售后 知识库", kToken, "gpt-4o", "", "你是客服", "");
  };
  m["delete_dataset"] = [](LocalRequest& c) {
    return c.delete_dataset(kUser, "ds1", kToken, "app1", "col1");
  };
  m["get_invited_detail"] = [](LocalRequest& c) { return c.get_invited_detail(kUser, kToken); };
  // The dataset prompt is passed before the system prompt, but the wire carries them the other way
  // round. The values "dp" and "sp" make a mix-up visible.
  m["set_app"] = [](LocalRequest& c) { return c.set_app(kUser, kToken, "app1", "m", "dp", "sp"); };
  m["recongnize"] = [](LocalRequest& c) { return c.recongnize(kUser, kToken, "aGVsbG8=", ""); };
  m["save_settings"] = [](LocalRequest& c) {
    // The positional arguments are not in the order of the JSON members: the emotion settings come
    // second here but follow goods_settings in the body. Distinct contents in the lists show which
    // went where.
    return c.save_settings(
        kUser, J(R"([{"dataset_name": "售后", "api_key": "k1"}])"),
        J(R"([{"no": 1, "emo_content": "退款"}])"), kToken,
        J(R"([{"full_title": "默认", "dataset_name": "售后"}])"),
        J(R"([{"no": 1, "key_words": "发货"}])"), "True,abc", kDigest,
        J(R"([{"nick_name": "未指定时使用", "dataset_name": "售后", "api_key": "k1"}])"),
        J(R"([{"no": 1, "key_words": "亲", "target_keyword": "您"}])"), ojson::array(),
        J(R"([{"name": "店", "platform": "pddweb", "cookies": [{"name": "a", "value": "b"}]}])"));
  };
  m["save_links_info"] = [](LocalRequest& c) {
    // The apostrophes in the info text must pass through the JSON body as they are.
    return c.save_links_info(kUser, kToken, 3, J(R"(["标题A", "标题B"])"), "信息 'x'", "add");
  };
  m["get_training_data_len"] = [](LocalRequest& c) {
    return c.get_training_data_len(kUser, kToken, "col1");
  };
  m["get_data_from_collection"] = [](LocalRequest& c) {
    // Only the page is given; the expected body shows the defaults of 25 entries per page and an
    // empty search text.
    return c.get_data_from_collection("key1", "col1", 2);
  };
  m["add_qa_datas"] = [](LocalRequest& c) {
    return c.add_qa_datas("key1", "col1", J(R"([{"q": "问", "a": "答"}])"));
  };
  m["change_dataset_data"] = [](LocalRequest& c) {
    return c.change_dataset_data("key1", "id1", "问 题", "答");
  };
  m["delete_dataset_data"] = [](LocalRequest& c) { return c.delete_dataset_data("key1", "id 1"); };
  m["ask_answer"] = [](LocalRequest& c) { return c.ask_answer("key1", R"({"a": "\u4f60"})", "c1"); };
  m["get_emotion_level"] = [](LocalRequest& c) {
    // Here the text comes first and the key second, the reverse of `ask_answer`. Both are strings,
    // so the compiler would not notice a swap.
    return c.get_emotion_level("客户：我要退款", "key1");
  };
  m["rewrite_msg"] = [](LocalRequest& c) {
    // The speaker label 你： at the start of a line is sent as 客服机器人：. Two such lines show that each
    // one is replaced, not just the first.
    return c.rewrite_msg("聊天记录：\n你：好的\n你：好的", "key1");
  };
  m["get_fast_token"] = [](LocalRequest& c) { return c.get_fast_token("admin", kDigest); };
  m["get_app_data"] = [](LocalRequest& c) { return c.get_app_data("ctok", "app1"); };
  m["publish_app"] = [](LocalRequest& c) {
    // The member called "modules" here is sent as "nodes"; the console test checks the resulting
    // body.
    return c.publish_app("ctok", "app1",
                         J(R"({"chatConfig": {}, "edges": [], "modules": [{"n": 1}], "type": "advanced", "version": "v2"})"));
  };
  return m;
}

// One expected request. `call` must be a key of `calls()`, and `form` chooses between the form and
// the JSON content type.
struct WireCase {
  const char* call;
  const char* method;
  const char* path;
  bool form;
  const char* body;
};

const WireCase kWire[] = {
      {"get_config", "GET", "/getconfig", true, R"~(version=0.7.7&agent=%E6%B8%A0%E9%81%93+01)~"},
      {"send_sms", "POST", "/sendsms", true, R"~(username=13800000000&sms_type=gust_notice&request_key=9f26ede1610b3b6f97bbb3c652589d1fbee5a30033bb9db7e8066c0db7379456&params=%E5%8D%83%E7%89%9B+%E5%BA%97%E9%93%BAA&params=%E5%BC%A0%E4%B8%89&params=%E9%80%80%E6%AC%BE%26%E6%8D%A2%E8%B4%A7&target=13900000000)~"},
      {"register", "POST", "/register", true, R"~(username=13800000000&password=5a71823cb979c58135382491de99ca82efab8dad44d74676faba46ff97464e60&from_code=000001&request_key=a4efcc8e8c3e532d926389dae18b142a902e33469d097b45fa3e9d6287ed1f77&sent_code=1234&agent=00000000001)~"},
      {"login", "POST", "/login", true, R"~(username=13800000000&password=5a71823cb979c58135382491de99ca82efab8dad44d74676faba46ff97464e60&request_key=64bcd2118496f90dee7813a612b85ddaad650ee63ab1f776d4899a41b568a1d3)~"},
      {"reset_password", "POST", "/resetpassword", true, R"~(username=13800000000&password=5a71823cb979c58135382491de99ca82efab8dad44d74676faba46ff97464e60&request_key=c6cc7231a29936cda091ab0bb772023f1ef8800fc52c14b8a367d3841bfa13b4&sent_code=5678)~"},
      {"get_notion_list", "GET", "/getnotionlist", true, R"~(username=null&type=any&version=0.7.7&agent=00000000001)~"},
      {"get_user_data", "POST", "/getuserdata", true, R"~(username=13800000000&token=tok+en%2F1)~"},
      {"creat_dataset", "POST", "/creatdataset", true, R"~(username=13800000000&dataset_name=%E5%94%AE%E5%90%8E+%E7%9F%A5%E8%AF%86%E5%BA%93&token=tok+en%2F1&model=gpt-4o&prompt=&system_prompt=%E4%BD%A0%E6%98%AF%E5%AE%A2%E6%9C%8D&dataset_prompt=)~"},
      {"delete_dataset", "POST", "/deletedataset", true, R"~(username=13800000000&dataset_id=ds1&token=tok+en%2F1&app_id=app1&collection_id=col1)~"},
      {"get_invited_detail", "GET", "/getinviteddetail", true, R"~(username=13800000000&token=tok+en%2F1)~"},
      {"set_app", "GET", "/setapp", true, R"~(username=13800000000&token=tok+en%2F1&app_id=app1&model=m&system_prompt=sp&dataset_prompt=dp)~"},
      {"recongnize", "POST", "/recongnize", false, R"~({"username": "13800000000", "token": "tok en/1", "img_base64": "aGVsbG8=", "img_url": ""})~"},
      {"save_settings", "POST", "/savesettings", false, R"~({"username": "13800000000", "token": "tok en/1", "datasets": [{"dataset_name": "\u552e\u540e", "api_key": "k1"}], "goods_settings": [{"full_title": "\u9ed8\u8ba4", "dataset_name": "\u552e\u540e"}], "emo_settings": [{"no": 1, "emo_content": "\u9000\u6b3e"}], "keywords": [{"no": 1, "key_words": "\u53d1\u8d27"}], "settings_string": "True,abc", "ps": "5a75e520515bf7695cd356454c4edb05ce925e230acf6c881701b7b8444dcbed", "default_datasets": [{"nick_name": "\u672a\u6307\u5b9a\u65f6\u4f7f\u7528", "dataset_name": "\u552e\u540e", "api_key": "k1"}], "replace_keywords": [{"no": 1, "key_words": "\u4eb2", "target_keyword": "\u60a8"}], "xianyv_title_links": [], "web_cookies": [{"name": "\u5e97", "platform": "pddweb", "cookies": [{"name": "a", "value": "b"}]}]})~"},
      {"save_links_info", "POST", "/savelinksinfo", false, R"~({"username": "13800000000", "token": "tok en/1", "index": 3, "format_titles": ["\u6807\u9898A", "\u6807\u9898B"], "info": "\u4fe1\u606f 'x'", "operat": "add"})~"},
      {"get_training_data_len", "GET", "/gettraningdatalen", true, R"~(username=13800000000&collection_id=col1&token=tok+en%2F1)~"},
      {"get_data_from_collection", "POST", "/api/core/dataset/data/list", false, R"~({"pageNum": 2, "pageSize": 25, "collectionId": "col1", "searchText": ""})~"},
      {"add_qa_datas", "POST", "/api/core/dataset/data/pushData", false, R"~({"collectionId": "col1", "trainingMode": "chunk", "data": [{"q": "\u95ee", "a": "\u7b54"}]})~"},
      {"change_dataset_data", "PUT", "/api/core/dataset/data/update", false, R"~({"id": "id1", "q": "\u95ee \u9898", "a": "\u7b54"})~"},
      {"ask_answer", "POST", "/api/v1/chat/completions", false, R"~({"chatId": "c1", "stream": false, "detail": false, "messages": [{"content": "{\"a\": \"\\u4f60\"}", "role": "user"}]})~"},
      {"get_emotion_level", "POST", "/api/v1/chat/completions", false, R"~({"chatId": "emolevel", "stream": false, "detail": false, "messages": [{"content": "\u5ba2\u6237\uff1a\u6211\u8981\u9000\u6b3e", "role": "user"}]})~"},
      {"rewrite_msg", "POST", "/api/v1/chat/completions", false, R"~({"chatId": "emolevel", "stream": false, "detail": false, "messages": [{"content": "\u804a\u5929\u8bb0\u5f55\uff1a\n\u5ba2\u670d\u673a\u5668\u4eba\uff1a\u597d\u7684\n\u5ba2\u670d\u673a\u5668\u4eba\uff1a\u597d\u7684", "role": "user"}]})~"},
};

// The recorder has to be declared before the client, whose initialiser already asks it for its
// address. Members are destroyed in reverse, so the server also outlives the client.
class Wire : public ::testing::Test {
 protected:
  Recorder rec;
  LocalRequest client{deploy_for(rec.base_url())};
};

TEST_F(Wire, EveryCallSendsItsExactRequest) {
  auto table = calls();
  // Gives the three chat calls a usable answer. The other paths get the recorder's 404 reply,
  // which is enough because the results are ignored here.
  rec.script("/api/v1/chat/completions",
             json_reply(R"({"choices": [{"message": {"content": "好的"}}]})"));
  for (const auto& c : kWire) {
    SCOPED_TRACE(c.call);
    // Empties the record so that the first request seen below belongs to this row.
    rec.clear();
    table.at(c.call)(client);
    auto reqs = rec.requests();
    // At least one, not exactly one: only the first request is compared, and a call may send more
    // after it.
    ASSERT_GE(reqs.size(), 1u);
    const auto& r = reqs[0];
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.path);  // no query string: GET forms travel in the body
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Content-Type"),
              c.form ? "application/x-www-form-urlencoded" : "application/json");
    std::string enc = r.header("Accept-Encoding");
    // Brotli is not asked for here; only the console test expects it, in an exact list.
    for (const char* e : {"gzip", "deflate", "zstd"}) EXPECT_NE(enc.find(e), std::string::npos) << enc;
    EXPECT_FALSE(r.has_header("Cookie"));
    // The recorder never sends an interim 100 reply, so a client that announced its body with
    // Expect could be left waiting.
    EXPECT_FALSE(r.has_header("Expect"));
    // `rfind` with position 0 is a test for the prefix. Paths below /api/ carry the key as a
    // bearer token, while the account calls must send no Authorization at all.
    bool knowledge = std::string(c.path).rfind("/api/", 0) == 0;
    EXPECT_EQ(r.header("Authorization"), knowledge ? "Bearer key1" : "");
  }
}

// The id travels in the query, with its blank encoded as a plus sign, and the absence of a content
// type goes with the absence of a body.
TEST_F(Wire, EntryDeletionSendsTheIdAsQueryAndNoBody) {
  rec.script("/api/core/dataset/data/delete", json_reply(R"({"code": 200})"));
  EXPECT_EQ(client.delete_dataset_data("key1", "id 1"), J(R"({"code": 1, "msg": "成功"})"));
  auto r = rec.requests().at(0);
  EXPECT_EQ(r.method, "DELETE");
  EXPECT_EQ(r.target, "/api/core/dataset/data/delete?id=id+1");
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.header("Authorization"), "Bearer key1");
  EXPECT_FALSE(r.has_header("Content-Type"));
}

TEST_F(Wire, SmsParamsGiveOnePairPerElement) {
  rec.script("/sendsms", json_reply(R"({"code": 1, "msg": "ok"})"));
  // A list holding one empty string still gives a pair, "params="; the empty list in the next call
  // gives none.
  client.send_sms(kUser, "system_error_notice", {""}, kUser);
  client.send_sms(kUser, "signup", {}, kUser);
  auto reqs = rec.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // For an SMS the third part of the key is the message type, not the target number or the
  // parameters.
  std::string key1 = LocalRequest::hash_str(kUser + "wsms" + "system_error_notice");
  EXPECT_EQ(reqs[0].body, "username=" + kUser + "&sms_type=system_error_notice&request_key=" +
                              key1 + "&params=&target=" + kUser);
  std::string key2 = LocalRequest::hash_str(kUser + "wsmssignup");
  EXPECT_EQ(reqs[1].body,
            "username=" + kUser + "&sms_type=signup&request_key=" + key2 + "&target=" + kUser);
}

TEST_F(Wire, RegisterKeepsAGivenInvitationCode) {
  rec.script("/register", json_reply(R"({"code": 1})"));
  // The 000001 seen elsewhere replaces only an empty code; a given one is encoded like any other
  // value, so "A 7" becomes "A+7".
  client.register_(kUser, kDigest, "A 7", "1", "2");
  EXPECT_NE(rec.requests().at(0).body.find("&from_code=A+7&"), std::string::npos);
}

// Runs the three console calls in the order of the recorded requests, so index 0 is the sign-in, 1
// the read and 2 the publishing. Each call unwraps its reply differently: the token alone, the
// data object, or the code with the message renamed to msg.
TEST_F(Wire, ConsoleCallsImitateABrowser) {
  rec.script("/api/support/user/account/loginByPassword",
             json_reply(R"({"code": 200, "data": {"token": "T1"}})"));
  rec.script("/api/core/app/detail", json_reply(R"({"code": 200, "data": {"name": "应用"}})"));
  rec.script("/api/core/app/version/publish", json_reply(R"({"code": 500, "message": "版本冲突"})"));
  auto table = calls();
  EXPECT_EQ(table["get_fast_token"](client), ojson("T1"));
  EXPECT_EQ(table["get_app_data"](client), J(R"({"name": "应用"})"));
  EXPECT_EQ(table["publish_app"](client), J(R"({"code": 500, "msg": "版本冲突"})"));
  auto reqs = rec.requests();
  ASSERT_EQ(reqs.size(), 3u);
  std::string host = rec.base_url().substr(7);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.header("Host"), host);
    EXPECT_EQ(r.header("Connection"), "keep-alive");
    EXPECT_EQ(r.header("User-Agent"),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:129.0) Gecko/20100101 Firefox/129.0");
    // These calls identify themselves by a token cookie, or by the password in the sign-in, and
    // never by a bearer key.
    EXPECT_FALSE(r.has_header("Authorization"));
  }
  EXPECT_EQ(reqs[0].body, R"({"username": "admin", "password": ")" + kDigest + "\"}");
  // Unlike the other calls this one must match as a whole, brotli and order included.
  EXPECT_EQ(reqs[0].header("Accept-Encoding"), "gzip, deflate, br, zstd");
  EXPECT_EQ(reqs[0].header("Referer"), rec.base_url() + "/login");
  EXPECT_EQ(reqs[0].header("Origin"), rec.base_url());
  EXPECT_EQ(reqs[0].header("Priority"), "u=0");
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].target, "/api/core/app/detail?appId=app1");
  EXPECT_EQ(reqs[1].header("Cookie"), "token=ctok");
  // A POST whose application id stays in the query; the body holds only the application's content.
  EXPECT_EQ(reqs[2].target, "/api/core/app/version/publish?appId=app1");
  EXPECT_EQ(reqs[2].header("Cookie"), "token=ctok");
  EXPECT_EQ(reqs[2].header("Sec-Fetch-Site"), "same-origin");
  // The renamed member keeps the place it had between edges and type, so the rename must not move
  // it to the end.
  EXPECT_EQ(reqs[2].body,
            R"({"chatConfig": {}, "edges": [], "nodes": [{"n": 1}], "type": "advanced", "version": "v2"})");
}

// ---------------------------------------------------------------- fallbacks

const std::map<std::string, const char*> kFallback = {
    {"get_config", R"({"code": 2, "msg": "网络请求失败"})"},
    {"send_sms", R"({"code": 2, "msg": "网络请求失败"})"},
    {"register", R"({"code": 2, "msg": "网络请求失败", "insert_user": "", "token": ""})"},
    {"login", R"({"code": 2, "msg": "网络请求失败", "insert_user": "", "token": ""})"},
    {"reset_password", R"({"code": 2, "msg": "网络请求失败"})"},
    {"get_notion_list", R"({"code": -1, "msg": "网络请求失败", "notion_list": []})"},
    {"get_user_data", "false"},
    {"creat_dataset", R"({"code": -1, "msg": "创建失败，请检查网络"})"},
    {"delete_dataset", R"({"code": -1, "msg": "删除失败，请检查网络"})"},
    {"get_invited_detail", "false"},
    {"set_app", R"({"code": -1, "msg": "网络请求失败"})"},
    {"recongnize", R"({"code": -1, "msg": "服务器请求错误，请重试", "img_content": "识别失败"})"},
    {"save_settings", "false"},
    {"save_links_info", R"({"code": -1, "msg": "保存失败，可能是网络原因，请重试。或扫码左下角联系我们"})"},
    {"get_training_data_len", R"({"code": -1, "msg": "服务器请求失败", "training_len": 999})"},
    {"get_data_from_collection", "false"},
    {"add_qa_datas", R"({"code": -1, "msg": "请求失败，请重试或者扫码软件左下角联系", "insert_len": 0})"},
    {"change_dataset_data", R"({"code": -1, "msg": "请求失败，请重试或者扫码软件左下角联系"})"},
    {"delete_dataset_data", R"({"code": -1, "msg": "请求失败，请重试或者扫码软件左下角联系"})"},
    {"ask_answer", R"({"code": 0, "msg": "请求失败，请检查网络，可关闭加速器等代理上网工具后重试", "result": ""})"},
    {"get_emotion_level", R"({"code": 0, "msg": "请求失败，请检查网络，可关闭加速器等代理上网工具后重试", "result": ""})"},
    {"rewrite_msg", R"({"code": 0, "msg": "请求失败，请检查网络，可关闭加速器等代理上网工具后重试", "result": ""})"},
    {"get_fast_token", "false"},
    {"get_app_data", "false"},
    {"publish_app", R"({"code": 0, "msg": "网络错误请重试"})"},
};

// Makes every call once and expects its entry of the fallback table. `mode` only labels the
// failure output. A call that throws ends this function, and the calls after it are then not
// tried.
void expect_fallbacks(LocalRequest& client, const std::string& mode) {
  for (auto& [name, call] : calls()) {
    SCOPED_TRACE(mode + ": " + name);
    ojson got;
    ASSERT_NO_THROW(got = call(client));
    // Comparing the written text gives a readable difference and makes the order of members count.
    EXPECT_EQ(lq::json::py_dumps(got), lq::json::py_dumps(J(kFallback.at(name))));
  }
}

// Must name each path that `calls()` reaches. One left out would get the recorder's own 404 JSON,
// and its call would then be tested under the wrong failure.
std::vector<std::string> all_paths() {
  return {"/getconfig", "/sendsms", "/register", "/login", "/resetpassword", "/getnotionlist",
          "/getuserdata", "/creatdataset", "/deletedataset", "/getinviteddetail", "/setapp",
          "/recongnize", "/savesettings", "/savelinksinfo", "/gettraningdatalen",
          "/api/core/dataset/data/list", "/api/core/dataset/data/pushData",
          "/api/core/dataset/data/update", "/api/core/dataset/data/delete",
          "/api/v1/chat/completions", "/api/support/user/account/loginByPassword",
          "/api/core/app/detail", "/api/core/app/version/publish"};
}

TEST(Fallback, ServiceUnreachable) {
  int port;
  {
    Recorder gone;  // a port that was just free and is closed again
    // Takes the digits after the last colon. The recorder is destroyed at the end of this block,
    // so the client below meets a port nobody listens on.
    port = std::stoi(gone.base_url().substr(gone.base_url().rfind(':') + 1));
  }
  LocalRequest client(deploy_for("http://127.0.0.1:" + std::to_string(port)));
  expect_fallbacks(client, "unreachable");
}

TEST(Fallback, ScriptedFailures) {
  struct Mode {
    const char* name;
    Reply reply;
  };
  Reply drop;
  drop.drop = true;
  Reply html = json_reply("<html><body>502 网关错误</body></html>", 500);
  html.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  Reply empty = json_reply("");
  // Well-formed and successful, yet without any of the data members that some calls need. It
  // separates calls that pass a reply on from those that take something out of it.
  Reply missing = json_reply(R"({"code": 1, "msg": "ok"})");
  // Nesting far beyond any honest reply: refused before anything walks it
  // (the diagnostic dump and the writers recurse once per level).
  const size_t deep = 100000;
  Reply deep_array = json_reply(std::string(deep, '[') + std::string(deep, ']'));
  // Has an acceptable code and message at the top, so a check of those members alone would let it
  // through; the nesting itself must cause the refusal.
  Reply deep_member = json_reply(R"({"code": 1, "msg": "ok", "choices": )" + std::string(deep, '[') +
                                 std::string(deep, ']') + "}");
  const Mode modes[] = {
      {"connection closed without answer", drop},
      {"status 500 with an HTML body", html},
      {"empty body", empty},
      {"JSON without the members read", missing},
      {"arrays nested 100,000 deep", deep_array},
      {"an object with a member nested 100,000 deep", deep_member},
  };
  for (const auto& m : modes) {
    // A new recorder and client for each mode, so no script or connection carries over from the
    // previous one.
    Recorder rec;
    for (const auto& p : all_paths()) rec.script(p, m.reply);
    LocalRequest client(deploy_for(rec.base_url()));
    // Calls that pass the reply on as it came return it for the last mode.
    if (std::string(m.name) == "JSON without the members read") {
      // Calls that pass the reply on return it; the others fail.
      const std::set<std::string> passes = {
          "get_config", "send_sms", "register", "login", "reset_password", "get_notion_list",
          "delete_dataset", "set_app", "recongnize", "save_settings", "save_links_info",
          "get_training_data_len"};
      for (auto& [name, call] : calls()) {
        // `creat_dataset` is not among those that pass the reply on, though it returns the whole
        // reply on success: it also wants the new record in it.
        ojson got = call(client);
        if (passes.count(name))
          EXPECT_EQ(got, J(R"({"code": 1, "msg": "ok"})")) << name;
        else
          EXPECT_EQ(lq::json::py_dumps(got), lq::json::py_dumps(J(kFallback.at(name)))) << name;
      }
      // This mode has just been checked with its mixed expectations, so the check that every call
      // falls back must be skipped.
      continue;
    }
    expect_fallbacks(client, m.name);
  }
}

TEST(Fallback, ReadTimeOut) {
  Recorder rec;
  // The reply would satisfy several calls, `get_user_data` among them, if it were read. Getting
  // their fallbacks therefore shows that the wait ended first.
  Reply slow = json_reply(R"({"code": 1, "msg": "ok", "user_data": {}})");
  slow.delay_ms = 4000;
  for (const auto& p : all_paths()) rec.script(p, slow);
  LocalRequest client(deploy_for(rec.base_url()));
  // 5 s -> 0.1 s, 50 s -> 1 s: even the longest wait, which may fire up to
  // a second late, ends before the slow reply comes.
  client.set_timeout_scale(0.02);
  expect_fallbacks(client, "time-out");
}

TEST(Fallback, EveryFallbackIsAFreshValue) {
  LocalRequest client(deploy_for("http://127.0.0.1:1"));
  ojson first = client.get_notion_list("null", "1", "any", "1");
  // Alters both a nested array and a plain member of the first result. If the client handed out
  // one shared object, the second call would return these changes.
  first["notion_list"].push_back("changed");
  first["msg"] = "changed";
  EXPECT_EQ(client.get_notion_list("null", "1", "any", "1"),
            J(R"({"code": -1, "msg": "网络请求失败", "notion_list": []})"));
}

// ---------------------------------------------------------------- replies passed on

TEST_F(Wire, ErrorStatusWithJsonIsAnAnswer) {
  // The unexpected member "extra" must survive: the reply is handed on whole, not rebuilt from
  // known members. The HTTP status alone, 500 or 403, does not turn JSON into a failure.
  rec.script("/login", json_reply(R"({"code": 0, "msg": "密码错误", "extra": [1, 2]})", 500));
  rec.script("/getconfig", json_reply(R"({"code": 3, "msg": "版本过低"})", 403));
  EXPECT_EQ(client.login(kUser, kDigest), J(R"({"code": 0, "msg": "密码错误", "extra": [1, 2]})"));
  EXPECT_EQ(client.get_config("1", "2"), J(R"({"code": 3, "msg": "版本过低"})"));
}

TEST_F(Wire, OneValueTakenOutOfTheReply) {
  // Two replies in a row for one path: the first gives up its user_data, the second is a refusal
  // and becomes false. The message of that refusal does not reach the caller.
  rec.script("/getuserdata",
             {json_reply(R"({"code": 1, "user_data": {"keywords": [], "emosettings": [{"no": 1}], "a": "中"}})"),
              json_reply(R"({"code": 0, "msg": "登录过期"})")});
  EXPECT_EQ(lq::json::py_dumps(client.get_user_data(kUser, kToken)),
            R"({"keywords": [], "emosettings": [{"no": 1}], "a": "\u4e2d"})");
  EXPECT_EQ(client.get_user_data(kUser, kToken), ojson(false));

  rec.script("/getinviteddetail", json_reply(R"({"code": 1, "invited_detail": [{"username": "1", "creat_time": "2024-01-01 08:00", "spent_money": 0}]})"));
  EXPECT_EQ(client.get_invited_detail(kUser, kToken).size(), 1u);
  rec.script("/savesettings", json_reply(R"({"code": 0, "msg": "保存被拒绝"})"));
  // Saving keeps the service's refusal with its message, unlike reading the user data, where a
  // refusal is reduced to false.
  EXPECT_EQ(client.save_settings(kUser, ojson::array(), ojson::array(), kToken, ojson::array(),
                                 ojson::array(), "", kDigest, ojson::array(), ojson::array(),
                                 ojson::array(), ojson::array()),
            J(R"({"code": 0, "msg": "保存被拒绝"})"));
}

// Creating and deleting a knowledge base hand back the service's whole reply,
// so a window can show why a refusal happened.
TEST_F(Wire, KnowledgeBaseCallsGiveTheWholeReply) {
  // One reply is given to both calls, with a separate expectation for each.
  struct Case {
    const char* name;
    Reply reply;
    const char* want_create;
    const char* want_delete;
  };
  Reply drop;
  drop.drop = true;
  // The two calls differ in one row. With user_dataset being a string, creation counts as failed
  // because there is no record to use, while deletion needs only the code. Without a code both
  // fall back.
  const Case cases[] = {
      {"created / deleted",
       json_reply(R"({"code": 1, "msg": "成功", "user_dataset": {"dataset_name": "售后", "api_key": "k"}})"),
       R"({"code": 1, "msg": "成功", "user_dataset": {"dataset_name": "售后", "api_key": "k"}})",
       R"({"code": 1, "msg": "成功", "user_dataset": {"dataset_name": "售后", "api_key": "k"}})"},
      {"refused", json_reply(R"({"code": 0, "msg": "已存在同名的知识库"})"),
       R"({"code": 0, "msg": "已存在同名的知识库"})", R"({"code": 0, "msg": "已存在同名的知识库"})"},
      {"success without the record", json_reply(R"({"code": 1, "msg": "ok", "user_dataset": "x"})"),
       R"({"code": -1, "msg": "创建失败，请检查网络"})", R"({"code": 1, "msg": "ok", "user_dataset": "x"})"},
      {"no code", json_reply(R"({"msg": "?"})"), R"({"code": -1, "msg": "创建失败，请检查网络"})",
       R"({"code": -1, "msg": "删除失败，请检查网络"})"},
      {"not JSON", json_reply("not json"), R"({"code": -1, "msg": "创建失败，请检查网络"})",
       R"({"code": -1, "msg": "删除失败，请检查网络"})"},
      {"service down", drop, R"({"code": -1, "msg": "创建失败，请检查网络"})",
       R"({"code": -1, "msg": "删除失败，请检查网络"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both paths get the same reply, so any difference between the results comes from the client.
    rec.script("/creatdataset", c.reply);
    rec.script("/deletedataset", c.reply);
    EXPECT_EQ(client.creat_dataset(kUser, "售后", kToken, "m", "", "", ""), J(c.want_create));
    EXPECT_EQ(client.delete_dataset(kUser, "d", kToken, "a", "c"), J(c.want_delete));
  }
}

TEST_F(Wire, ContentEncodingsAndCharsetsAreUndone) {
  // Chinese text inside a string and a list makes a wrong charset or a missed decompression show
  // up as a different value.
  const std::string text = R"({"code": 1, "msg": "欢迎使用蓝琪客服", "list": ["拼多多", "抖店"]})";
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  const Case cases[] = {
      {"gzip", lq::testing::pack("gzip", text),
       {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}}},
      {"deflate", lq::testing::pack("deflate", text),
       {{"Content-Type", "application/json"}, {"Content-Encoding", "deflate"}}},
      {"zstd", lq::testing::pack("zstd", text),
       {{"Content-Type", "application/json"}, {"Content-Encoding", "zstd"}}},
      {"gbk named", lq::testing::to_gbk(text), {{"Content-Type", "application/json; charset=GBK"}}},
  };
  for (const auto& c : cases) {
    Reply r = json_reply(c.body);
    // Replaces the default headers, so each case states its own content type and, where packed,
    // its coding. The recorder sends the body bytes untouched.
    r.headers = c.headers;
    rec.script("/getconfig", r);
    EXPECT_EQ(client.get_config("1", "2"), J(text.c_str())) << c.name;
  }
  // An account reply in GBK that does not say so is not JSON to the client.
  rec.script("/getconfig", json_reply(lq::testing::to_gbk(text)));
  // `decode_json`, tested in unit_test.cpp, does try GBK without being told; this call does not,
  // and ends in its fallback.
  EXPECT_EQ(client.get_config("1", "2"), J(kFallback.at("get_config")));
}

// ---------------------------------------------------------------- knowledge entries

TEST_F(Wire, EntryResultsMapTheServiceCode) {
  const std::string push = "/api/core/dataset/data/pushData";
  // Three replies for three calls. The third lacks both statusText and data, so there is no
  // message to pass on and the caller gets the fallback.
  rec.script(push, {json_reply(R"({"code": 200, "statusText": "", "data": {"insertLen": 2}})"),
                    json_reply(R"({"code": 500, "statusText": "集合不存在", "data": {"insertLen": 0}})"),
                    json_reply(R"({"code": 500, "message": "x"})")});
  ojson qa = J(R"([{"q": "发货时间", "a": "48小时内"}, {"q": "包邮吗", "a": ""}])");
  // Code 200 becomes 1 and data.insertLen becomes insert_len. The 2 comes from the reply and is
  // not counted from the entries sent.
  EXPECT_EQ(client.add_qa_datas("k", "c", qa), J(R"({"code": 1, "msg": "成功", "insert_len": 2})"));
  // Any refusal code turns into 0, and the service's statusText becomes the message.
  EXPECT_EQ(client.add_qa_datas("k", "c", qa), J(R"({"code": 0, "msg": "集合不存在", "insert_len": 0})"));
  EXPECT_EQ(client.add_qa_datas("k", "c", qa), J(kFallback.at("add_qa_datas")));

  const std::string upd = "/api/core/dataset/data/update";
  // Updates report their reason under "message", where adding entries uses "statusText". Without
  // either, the last reply leads to the fallback.
  rec.script(upd, {json_reply(R"({"code": 200})"), json_reply(R"({"code": 404, "message": "数据不存在"})"),
                   json_reply(R"({"code": 404})")});
  EXPECT_EQ(client.change_dataset_data("k", "i", "q", "a"), J(R"({"code": 1, "msg": "成功"})"));
  EXPECT_EQ(client.change_dataset_data("k", "i", "q", "a"), J(R"({"code": 0, "msg": "数据不存在"})"));
  EXPECT_EQ(client.change_dataset_data("k", "i", "q", "a"), J(kFallback.at("change_dataset_data")));

  rec.script("/api/core/dataset/data/delete", json_reply(R"({"code": 403, "message": "无权限"})"));
  EXPECT_EQ(client.delete_dataset_data("k", "i"), J(R"({"code": 0, "msg": "无权限"})"));

  const std::string list = "/api/core/dataset/data/list";
  // The first reply shows that the list is judged by its data and not by its code: a 500 with a
  // data object is still returned. A 200 without data gives false.
  rec.script(list, {json_reply(R"({"code": 500, "statusText": "x", "data": {"data": [], "total": 0}})"),
                    json_reply(R"({"code": 200, "message": "no data"})")});
  EXPECT_EQ(client.get_data_from_collection("k", "c", 1, 10, "退款"), J(R"({"data": [], "total": 0})"));
  EXPECT_EQ(client.get_data_from_collection("k", "c", 1), ojson(false));
  // The last recorded request is the one made without size and search text, so it shows the
  // defaults.
  EXPECT_EQ(J(rec.requests().back().body.c_str()),
            J(R"({"pageNum": 1, "pageSize": 25, "collectionId": "c", "searchText": ""})"));
}

TEST_F(Wire, AllEntriesArePagedBy999) {
  // Builds a full page of 999 entries and a second one holding the 1000th. Both state the total of
  // 1000, from which the client can tell that one page is not enough.
  ojson page1 = ojson::object(), page2 = ojson::object();
  page1["data"] = ojson::array();
  for (int i = 0; i < 999; ++i) page1["data"].push_back({{"_id", std::to_string(i)}, {"q", "问"}, {"a", "答"}});
  page1["total"] = 1000;
  page2["data"] = ojson::array({{{"_id", "999"}, {"q", "问"}, {"a", "答"}}});
  page2["total"] = 1000;
  rec.script("/api/core/dataset/data/list",
             {json_reply(ojson{{"code", 200}, {"data", page1}}.dump()),
              json_reply(ojson{{"code", 200}, {"data", page2}}.dump())});
  ojson all = client.get_all_data_from_collection("k", "c");
  EXPECT_EQ(all.size(), 1000u);
  EXPECT_EQ(all.back()["_id"], "999");
  auto reqs = rec.requests();
  // Exactly two requests: after 999 + 1 entries the total is reached. A third request would get
  // the second page again, since the last scripted reply repeats, and would show in both counts.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"pageNum": 1, "pageSize": 999, "collectionId": "c", "searchText": ""})");
  EXPECT_EQ(reqs[1].body, R"({"pageNum": 2, "pageSize": 999, "collectionId": "c", "searchText": ""})");
}

}  // namespace

namespace {

TEST_F(Wire, DiagnosticLinesCarryNoSecrets) {
  // The reply carries a code and a token of its own, so printing replies unfiltered would be
  // caught, not only printing requests.
  rec.script("/sendsms", json_reply(R"({"code": 1, "msg": "发送成功", "sms_code": "654321", "token": "T-SECRET"})"));
  // Filled by position: the final true is `drop`, so the connection closes without an answer and
  // the error path writes its line.
  rec.script("/savesettings", Reply{200, {}, "", 0, true});
  rec.script("/api/v1/chat/completions", json_reply("not json"));
  ::testing::internal::CaptureStdout();
  client.send_sms(kUser, "signup", {"signup"}, kUser);
  EXPECT_EQ(client.save_settings(kUser, ojson::array(), ojson::array(), "T-SECRET", ojson::array(),
                                 ojson::array(), "", kDigest, ojson::array(), ojson::array(),
                                 ojson::array(), ojson::array()),
            ojson(false));
  client.ask_answer("APP-KEY-SECRET", R"({"ai_model": "m"})", "c");
  // Ends the capture and returns what the three calls printed. This has to come before the checks,
  // whose own output would otherwise land in the captured text.
  std::string out = ::testing::internal::GetCapturedStdout();
  // These three checks make sure that lines were printed at all; with no output the search for
  // sensitive values below would pass without proving anything.
  EXPECT_NE(out.find("发送成功"), std::string::npos) << out;
  EXPECT_NE(out.find("请求出错："), std::string::npos) << out;
  EXPECT_NE(out.find("ask answer error:\n"), std::string::npos) << out;
  // Covers values from replies as well as requests: the SMS code, the token, the password digest,
  // the application key, and the request key computed for the first call.
  for (const std::string& secret :
       {std::string("654321"), std::string("T-SECRET"), kDigest, std::string("APP-KEY-SECRET"),
        LocalRequest::hash_str(kUser + "wsmssignup")})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
}

}  // namespace

#include <thread>

namespace {

// One client is shared by 8 threads without any lock in the test, so its calls must not depend on
// state that another call can change.
TEST_F(Wire, CallsRunOnManyThreadsAtOnce) {
  rec.script("/getconfig", json_reply(R"({"code": 1, "msg": "配置"})"));
  rec.script("/getnotionlist", json_reply(R"({"code": 1, "notion_list": []})"));
  std::vector<std::thread> threads;
  // Atomic because all threads add to it. They only count, and the comparison is made on the main
  // thread after the joins.
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) {
        // Odd threads fetch the configuration and even ones the notices, so two different calls
        // overlap.
        ojson r = i % 2 ? client.get_config("1", std::to_string(i)) : client.get_notion_list("u", "1", "any", "1");
        good += r["code"] == 1;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 40);
  // 8 threads with 5 calls each make 40. The server's count matching too shows that no request was
  // lost or sent twice.
  EXPECT_EQ(rec.requests().size(), 40u);
}

}  // namespace
