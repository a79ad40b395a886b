// The client against the stand-in vendor service: the flows the program
// runs (sign-up, sign-in, user data, settings, answers, knowledge entries)
// and the stand-in's scripted faults.
#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/deploy.h"
#include "json/pyjson.h"
#include "json/text.h"
#include "requset_data/req.h"
#include "standin/standin.h"

namespace {

using lq::LocalRequest;
using lq::standin::Fault;
using lq::standin::FaultSpec;
using ojson = nlohmann::ordered_json;

// Runs the real client over HTTP against a server living in the same process. Each test gets a
// fresh server and a client whose two service addresses both point at it. Tests then sign in where
// a call needs a token, make calls, and check the results, the requests the server saw, or both.
// Faults are set per path on the server and change what later calls to that path receive.
class Standin : public ::testing::Test {
 protected:
  Standin() {
    const char* src = std::getenv("LQ_SOURCE_DIR");
    // Without LQ_SOURCE_DIR the settings are looked for below the working directory, so the test
    // must then run from the source root.
    deploy_ = lq::config::Deploy::load(std::string(src ? src : ".") + "/data/deploy.json");
    lq::config::set_current(deploy_);
    server_ = std::make_unique<lq::standin::Server>(lq::standin::Server::Options{});
    server_->start();
    // The address is asked for after `start()`, and the client is built last, from settings that
    // already carry it.
    deploy_.set("account_base_url", server_->base_url());
    deploy_.set("fastgpt_base_url", server_->base_url());
    client_ = std::make_unique<LocalRequest>(deploy_);
  }

  // Signs the demo account in; returns the token.
  std::string sign_in() {
    // The client takes the digest of the password, not the password. The check below is an EXPECT
    // because gtest's ASSERT macros return without a value and cannot stand in a function that
    // returns a string.
    ojson r = client_->login(server_->demo_username(), LocalRequest::hash_str(server_->demo_password()));
    EXPECT_EQ(r["code"], 1) << r.dump();
    return r.value("token", "");
  }

  std::string question_document(const std::string& model, const std::string& question) {
    ojson doc = ojson::object();
    doc["talk_history"] = ojson::array({"客户：" + question});
    doc["watching_links"] = ojson::array();
    doc["gust_question"] = question;
    doc["quote_links_info"] = "";
    doc["system_prompt"] = "你是客服";
    doc["ai_model"] = model;
    doc["dataset_id"] = "";
    doc["qa_word"] = question;
    // An apostrophe in any text becomes a backslash and a double quote, so it's turns into it\"s
    // and the document is still valid JSON.
    return lq::text::replace_all(lq::json::py_dumps(doc), "'", "\\\"");
  }

  lq::config::Deploy deploy_;
  std::unique_ptr<lq::standin::Server> server_;
  std::unique_ptr<LocalRequest> client_;
};

// Walks the whole sign-up: request a code, read it from the server as the phone's owner would,
// register with it, then sign in with the same digest. A different password must not get in.
TEST_F(Standin, SignUpWithAnSmsCodeThenSignIn) {
  const std::string phone = "13912345678";
  const std::string digest = LocalRequest::hash_str("新密码 2024");
  ojson sms = client_->send_sms(phone, "signup", {"signup"}, phone);
  ASSERT_EQ(sms["code"], 1) << sms.dump();
  std::string code = server_->last_sms_code(phone);
  ASSERT_FALSE(code.empty());
  // The empty third argument is the invitation code; the form checked at the end carries 000001 in
  // its place.
  ojson reg = client_->register_(phone, digest, "", code, "00000000001");
  ASSERT_EQ(reg["code"], 1) << reg.dump();
  EXPECT_FALSE(reg["token"].get<std::string>().empty());
  EXPECT_TRUE(reg.contains("insert_user"));
  EXPECT_EQ(client_->login(phone, digest)["code"], 1);
  EXPECT_NE(client_->login(phone, LocalRequest::hash_str("别的密码"))["code"], 1);
  // The sign-up went out as a form with the invitation code filled in.
  for (const auto& r : server_->requests())
    if (r.path == "/register") {
      // The ampersands on both sides pin the complete value, so a longer code starting the same
      // way would not match.
      EXPECT_NE(r.body.find("&from_code=000001&"), std::string::npos);
      EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    }
}

TEST_F(Standin, UserDataAndSettingsRoundTrip) {
  std::string token = sign_in();
  ojson data = client_->get_user_data(server_->demo_username(), token);
  ASSERT_TRUE(data.is_object()) << data.dump();
  ASSERT_TRUE(data.contains("datasets"));
  // Chinese punctuation and an emoji outside the basic plane are included so that the comparison
  // after reloading also covers the escaping of such characters.
  ojson keywords = ojson::parse(R"([{"no": 1, "key_words": "发货，快递", "match_way": "包含", "img_path": "", "msg": "亲，48小时内发货😀", "goods": "", "dont_repeat": false}])");
  // The datasets go back exactly as they were loaded, and only the keywords carry new content.
  ojson saved = client_->save_settings(
      server_->demo_username(), data["datasets"], ojson::array(), token, ojson::array(), keywords,
      "True,False", LocalRequest::hash_str(server_->demo_password()), ojson::array(), ojson::array(),
      ojson::array(), ojson::array());
  ASSERT_TRUE(saved.is_object()) << saved.dump();
  EXPECT_EQ(saved["code"], 1) << saved.dump();
  ojson again = client_->get_user_data(server_->demo_username(), token);
  ASSERT_TRUE(again.is_object());
  EXPECT_EQ(again["keywords"], keywords);
  // A rejected token yields the plain JSON value false, not an object with a code, so callers have
  // to test the type first.
  EXPECT_EQ(client_->get_user_data(server_->demo_username(), "wrong-token"), ojson(false));
}

TEST_F(Standin, ConfigNoticesAndInvitedUsers) {
  ojson config = client_->get_config("0.7.7", "00000000001");
  EXPECT_EQ(config["code"], 1);
  ojson notices = client_->get_notion_list("null", "0.7.7", "any", "00000000001");
  EXPECT_EQ(notices["code"], 1);
  EXPECT_TRUE(notices["notion_list"].is_array());
  std::string token = sign_in();
  EXPECT_TRUE(client_->get_invited_detail(server_->demo_username(), token).is_array());
  for (const auto& r : server_->requests())
    if (r.path == "/getconfig") {
      EXPECT_EQ(r.method, "GET");
      // The target has no query although the method is GET: the parameters travel as a form in the
      // body.
      EXPECT_EQ(r.target, "/getconfig");
      EXPECT_EQ(r.body, "version=0.7.7&agent=00000000001");
    }
}

// First a normal answer with code 1, then the same call for a model that fails. Code 2 tells the
// caller that a reply is there but came from the backup model.
TEST_F(Standin, ModelAnswerAndBackupModel) {
  std::string doc = question_document("lanqi-standard", "多久能到货？");
  ojson r = client_->ask_answer(server_->demo_app_key(), doc, "chat-1");
  ASSERT_EQ(r["code"], 1) << r.dump();
  EXPECT_FALSE(r["result"]["ai_reply"].get<std::string>().empty());
  EXPECT_TRUE(r["result"]["quote"].is_array());

  FaultSpec f;
  f.fault = Fault::non_json;
  // The fault is tied to this one model name, which leaves the backup model's request on the same
  // path free to succeed.
  f.model = "lanqi-pro";
  server_->set_fault("/api/v1/chat/completions", f);
  ojson b = client_->ask_answer(server_->demo_app_key(), question_document("lanqi-pro", "怎么退货？"), "chat-2");
  EXPECT_EQ(b["code"], 2) << b.dump();
  EXPECT_EQ(b["msg"], "lanqi-pro模型请求失败或者超时，已使用备用模型重新请求");
  EXPECT_FALSE(b["result"]["ai_reply"].get<std::string>().empty());
}

TEST_F(Standin, KnowledgeEntries) {
  std::string token = sign_in();
  ojson data = client_->get_user_data(server_->demo_username(), token);
  ASSERT_TRUE(data.is_object());
  std::string key = data.value("general_apikey", "");
  std::string collection = data["datasets"][0].value("collection_id", "");
  ojson added = client_->add_qa_datas(key, collection, ojson::parse(R"([{"q": "支持货到付款吗？", "a": "亲，暂不支持货到付款哦"}])"));
  EXPECT_EQ(added, ojson::parse(R"({"code": 1, "msg": "成功", "insert_len": 1})"));
  // Looks the new entry up by a word of its question, page 1 with 25 per page, because the add
  // call returns a count and no id.
  ojson page = client_->get_data_from_collection(key, collection, 1, 25, "货到付款");
  ASSERT_TRUE(page.is_object()) << page.dump();
  ASSERT_GE(page["data"].size(), 1u);
  std::string id = page["data"][0]["_id"].get<std::string>();
  EXPECT_EQ(client_->change_dataset_data(key, id, "支持货到付款吗？", "亲，支持的"),
            ojson::parse(R"({"code": 1, "msg": "成功"})"));
  EXPECT_EQ(client_->delete_dataset_data(key, id), ojson::parse(R"({"code": 1, "msg": "成功"})"));
  // One entry was added and one deleted by now, so at least 8 must remain from those the server
  // started with.
  ojson all = client_->get_all_data_from_collection(key, collection);
  EXPECT_GE(all.size(), 8u);
}

TEST_F(Standin, ScriptedFaults) {
  // Taken before any fault is set, as the yardstick for every case below.
  ojson normal = client_->get_config("0.7.7", "00000000001");
  const ojson fallback = ojson::parse(R"({"code": 2, "msg": "网络请求失败"})");
  struct Case {
    Fault fault;
    bool answered;
  };
  // Packed or GBK replies and a status 500 with JSON still count as answers. No connection, text
  // that is not JSON and a plain-text 500 all end in the same fallback.
  const Case cases[] = {
      {Fault::gzip, true},       {Fault::deflate, true},      {Fault::zstd, true},
      {Fault::gbk, true},        {Fault::http500_json, true}, {Fault::down, false},
      {Fault::non_json, false},  {Fault::http500_text, false},
  };
  for (const auto& c : cases) {
    FaultSpec f;
    f.fault = c.fault;
    server_->set_fault("/getconfig", f);
    ojson got = client_->get_config("0.7.7", "00000000001");
    EXPECT_EQ(got, c.answered ? normal : fallback) << static_cast<int>(c.fault) << got.dump();
  }
  FaultSpec refuse;
  refuse.fault = Fault::refuse;
  refuse.code = 0;
  refuse.msg = "账号已被停用";
  // A refusal is well-formed JSON, so its code and message reach the caller unchanged.
  server_->set_fault("/login", refuse);
  EXPECT_EQ(client_->login("13800000000", LocalRequest::hash_str("x")),
            ojson::parse(R"({"code": 0, "msg": "账号已被停用"})"));
  FaultSpec slow;
  slow.fault = Fault::slow;
  slow.delay_ms = 3000;
  server_->set_fault("/getnotionlist", slow);
  // A tenth of the normal waits runs out before the 3 s delay does. It comes last because the
  // scale stays set on the client.
  client_->set_timeout_scale(0.1);
  EXPECT_EQ(client_->get_notion_list("null", "1", "any", "1"),
            ojson::parse(R"({"code": -1, "msg": "网络请求失败", "notion_list": []})"));
}

}  // namespace
