// The account side of the stand-in: sign-up, sign-in, reset, the user record
// round trip, knowledge bases, product information, invited users.
#include <curl/curl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "standin_test_util.h"
#include "xlsx/xlsx.h"

using namespace standin_test;

// Follows one new account from sign-up through sign-in to a settings save, and compares what is
// read back with what was sent. The password mixes Chinese, a space and ASCII, so sign-up and
// sign-in must treat its bytes alike.
TEST_F(StandinTest, SignUpSignInAndSettingsRoundTrip) {
  const std::string phone = "13912345678";
  ojson reg = sign_up(phone, "秘密 pass");
  ASSERT_EQ(reg["code"], 1) << reg.dump();
  EXPECT_EQ(reg["insert_user"]["username"], phone);
  EXPECT_FALSE(reg["insert_user"]["my_code"].get<std::string>().empty());
  EXPECT_FALSE(reg["token"].get<std::string>().empty());

  ojson in = login(phone, "秘密 pass");
  ASSERT_EQ(in["code"], 1) << in.dump();
  std::string token = in["token"];
  EXPECT_EQ(in["user"]["username"], phone);
  EXPECT_EQ(in["user"]["my_code"], reg["insert_user"]["my_code"]);
  EXPECT_TRUE(in["user"].contains("earn_money"));

  // The reply for an account with no saved settings is the baseline: no knowledge bases yet, but a
  // general key already issued. That key is kept to compare with the one returned after the save.
  ojson fresh = user_data(phone, token);
  ASSERT_EQ(fresh["code"], 1);
  EXPECT_TRUE(fresh["user_data"]["datasets"].empty());
  std::string general = fresh["user_data"]["general_apikey"];
  EXPECT_FALSE(general.empty());

  // The nested `extra` object is the unknown key whose survival the comparison with
  // `goodssettings` checks below.
  ojson rel = ojson::array({ojson{{"full_title", "连衣裙 夏"}, {"dataset_name", "甲"}, {"format_title", "连衣裙"},
                                  {"key_words", "尺码，退货"}, {"api_key", "k"}, {"extra", {{"kept", true}}}}});
  ojson emo = ojson::array({ojson{{"no", 1}, {"emo_content", "客户要求退款"}, {"key_words", ""}}});
  // The request names differ from the stored ones in places: goods_settings and emo_settings come
  // back without the underscore. The password digest in `ps` goes along with the request but must
  // not come back with the record.
  ojson save{{"username", phone},
             {"token", token},
             {"datasets", ojson::array()},
             {"goods_settings", rel},
             {"emo_settings", emo},
             {"keywords", ojson::array({ojson{{"no", 1}, {"key_words", "在吗"}, {"msg", "在的亲"}}})},
             {"settings_string", "13912345678,abc,测试@千牛,小店，二店,True,5,,,3"},
             {"ps", sha256("秘密 pass")},
             {"default_datasets", ojson::array()},
             {"replace_keywords", ojson::array()},
             {"xianyv_title_links", ojson::array()},
             {"web_cookies", ojson::array({ojson{{"name", "店"}, {"platform", "pddweb"}, {"mac_address", "AA"}}})}};
  ASSERT_EQ(post_json("/savesettings", save)["code"], 1);

  ojson back = user_data(phone, token)["user_data"];
  EXPECT_EQ(back["goodssettings"], rel);  // renamed, unknown keys and their order kept
  EXPECT_EQ(back["emosettings"], emo);
  EXPECT_EQ(back["keywords"], save["keywords"]);
  EXPECT_EQ(back["settings_string"], save["settings_string"]);
  EXPECT_EQ(back["web_cookies"], save["web_cookies"]);
  // The save did not send this key, so it must keep the value it had before.
  EXPECT_EQ(back["general_apikey"], general);
  EXPECT_FALSE(back.contains("goods_settings"));
  EXPECT_FALSE(back.contains("ps"));
  // The keys are gathered in the order of the reply and compared as a list, so a missing, added or
  // moved key fails the test. links_info must be there although the save did not name it.
  std::vector<std::string> keys;
  for (auto it = back.begin(); it != back.end(); ++it) keys.push_back(it.key());
  std::vector<std::string> want{"username",        "goodssettings",    "emosettings", "datasets",
                                "keywords",        "settings_string",  "default_datasets",
                                "replace_keywords", "links_info",      "general_apikey",
                                "xianyv_title_links", "web_cookies"};
  EXPECT_EQ(keys, want);

  // A save without a valid token changes nothing.
  save["token"] = "forged";
  // Emptying the keywords makes a wrongly accepted save visible: the stored list would shrink from
  // one entry to none.
  save["keywords"] = ojson::array();
  EXPECT_NE(post_json("/savesettings", save)["code"], 1);
  EXPECT_EQ(user_data(phone, token)["user_data"]["keywords"].size(), 1u);
}

// Each refusal is checked by its code and, where a token or user record could have leaked into the
// reply, by the absence of that field as well.
TEST_F(StandinTest, SignUpAndSignInRefusals) {
  const std::string phone = "13700000001";
  ASSERT_EQ(sign_up(phone, "pw1")["code"], 1);

  // Registered numbers, wrong codes, wrong passwords.
  ojson again = sign_up(phone, "pw2");
  EXPECT_NE(again["code"], 1);
  EXPECT_FALSE(again.contains("token"));

  const std::string other = "13700000002";
  // A code is really sent to this number first, so the sign-up below is not refused merely because
  // none was asked for.
  ASSERT_EQ(send_code(other, "signup")["code"], 1);
  std::string code = server->last_sms_code(other);
  EXPECT_EQ(code.size(), 4u);
  std::string pw = sha256("x");
  // Picks a value that differs from the code sent, whatever that is: 000000, or 111111 if the code
  // itself were 000000. The request key below is signed properly, so the code is the part that is
  // wrong.
  std::string wrong = code == "000000" ? "111111" : "000000";
  ojson bad = call("POST", "/register",
                   {{"username", other}, {"password", pw}, {"from_code", "000001"},
                    {"request_key", sha256(other + kRegister + pw)}, {"sent_code", wrong}, {"agent", "1"}});
  EXPECT_NE(bad["code"], 1);

  ojson wrong_pw = login(phone, "pw2");
  EXPECT_NE(wrong_pw["code"], 1);
  EXPECT_FALSE(wrong_pw.contains("token"));
  EXPECT_FALSE(wrong_pw["msg"].get<std::string>().empty());
  // A number that never signed up is refused as well, even with a password that is right for
  // another account.
  EXPECT_NE(login("13799999999", "pw1")["code"], 1);

  // A refused user-data request carries no user_data.
  ojson refused = user_data(phone, "not-a-token");
  EXPECT_NE(refused["code"], 1);
  EXPECT_FALSE(refused.contains("user_data"));
  // A token is good for its own account only.
  std::string token = login(phone, "pw1")["token"];
  // The token is valid and fresh, but it is paired with the demo account's name, so the server has
  // to compare the token's owner with the name in the request.
  EXPECT_FALSE(user_data(server->demo_username(), token).contains("user_data"));
}

// A request key is the digest of the user name, the call's action word and a last part: the
// password digest, or the message type when a code is asked for. Using the login word for a
// sign-up, for example, gives a different digest even though all the other fields are right.
TEST_F(StandinTest, RequestKeyMustUseTheCallsOwnActionWord) {
  const std::string phone = "13600000003";
  ASSERT_EQ(sign_up(phone, "pw")["code"], 1);
  std::string pw = sha256("pw");
  struct Case {
    const char* path;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  // Every request below is signed with another call's action word.
  std::vector<Case> cases{
      {"/sendsms", {{"username", "13600000004"}, {"sms_type", "signup"}, {"request_key", sha256(std::string("13600000004") + kLogin + "signup")}, {"params", "signup"}, {"target", "13600000004"}}},
      {"/login", {{"username", phone}, {"password", pw}, {"request_key", sha256(phone + kRegister + pw)}}},
      {"/login", {{"username", phone}, {"password", pw}, {"request_key", ""}}},
      {"/resetpassword", {{"username", phone}, {"password", pw}, {"request_key", sha256(phone + kLogin + pw)}, {"sent_code", "123456"}}},
      {"/register", {{"username", "13600000005"}, {"password", pw}, {"from_code", "000001"}, {"request_key", sha256(std::string("13600000005") + kLogin + pw)}, {"sent_code", "1"}, {"agent", "1"}}},
  };
  // All the cases share one loop, so the path and the reply are printed to tell which one failed.
  // The code must be exactly 0 here, not just something other than 1.
  for (const auto& c : cases) {
    ojson r = call("POST", c.path, c.fields);
    EXPECT_EQ(r["code"], 0) << c.path << " " << r.dump();
  }
  EXPECT_EQ(server->last_sms_code("13600000004"), "");
}

TEST_F(StandinTest, PasswordResetWithCodeEndsOldSessions) {
  const std::string phone = "13500000007";
  ASSERT_EQ(sign_up(phone, "old")["code"], 1);
  // This token has to be fetched before the reset, because the test later shows that the reset
  // made it useless.
  std::string old_token = login(phone, "old")["token"];
  ASSERT_EQ(send_code(phone, "forget")["code"], 1);
  std::string pw = sha256("new");
  // The key is signed with the reset word and the digest of the new password, not the old one. The
  // code is read from the server, which remembers the last one sent to each number.
  ojson r = call("POST", "/resetpassword",
                 {{"username", phone}, {"password", pw}, {"request_key", sha256(phone + kReset + pw)},
                  {"sent_code", server->last_sms_code(phone)}});
  ASSERT_EQ(r["code"], 1) << r.dump();
  // Three effects are checked together: the old password stops working, the new one works, and the
  // token from before the reset no longer opens the user record.
  EXPECT_NE(login(phone, "old")["code"], 1);
  EXPECT_EQ(login(phone, "new")["code"], 1);
  EXPECT_FALSE(user_data(phone, old_token).contains("user_data"));
  // The code is used up.
  r = call("POST", "/resetpassword",
           {{"username", phone}, {"password", pw}, {"request_key", sha256(phone + kReset + pw)},
            {"sent_code", server->last_sms_code(phone)}});
  // The password and its signature are those of the accepted reset, so the refusal has to come
  // from the state of the code.
  EXPECT_NE(r["code"], 1);
  // No code for numbers without an account.
  EXPECT_NE(send_code("13500000008", "forget")["code"], 1);
}

TEST_F(StandinTest, GetRequestsAreReadFromTheirFormBody) {
  // The request goes out through http_call with its form body and header spelled out, because the
  // recorded bytes are compared below.
  auto r = http_call(port, "GET", "/getconfig", form({{"version", "beta0.7.7.test1"}, {"agent", "00000000001"}}),
                     {{"Content-Type", "application/x-www-form-urlencoded"}});
  ojson c = r.json();
  ASSERT_EQ(c["code"], 1);
  for (const char* k : {"title", "wechat_url", "wechat_lable", "notice", "emo", "models", "prompts", "document_url",
                        "video_url", "notice_height", "platforms_url"})
    EXPECT_TRUE(c.contains(k)) << k;
  EXPECT_EQ(c["platforms_url"].size(), 3u);
  EXPECT_TRUE(c["models"][0].contains("model"));

  auto rec = server->requests();
  // Exactly one request may have been recorded at this point, so no other call to the server can
  // be put before this check.
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].method, "GET");
  EXPECT_EQ(rec[0].target, "/getconfig");
  // The fields must arrive in the order given above. Letters, digits and dots need no escaping in
  // a form body, so the text can be compared literally.
  EXPECT_EQ(rec[0].body, "version=beta0.7.7.test1&agent=00000000001");
  EXPECT_EQ(rec[0].header("content-type"), "application/x-www-form-urlencoded");

  // Signed-in GET calls: the token travels in the body too.
  const std::string inviter = "13400000001";
  ASSERT_EQ(sign_up(inviter, "a")["code"], 1);
  std::string token = login(inviter, "a")["token"];
  // This signs in a second time, and the token from the first sign-in is used afterwards. The test
  // therefore relies on a later sign-in leaving the earlier token valid.
  std::string my_code = login(inviter, "a")["user"]["my_code"];
  ASSERT_EQ(sign_up("13400000002", "b", my_code)["code"], 1);
  // The second account signed up with the inviter's own code, so it must be the single entry in
  // the inviter's list.
  ojson inv = call("GET", "/getinviteddetail", {{"username", inviter}, {"token", token}});
  ASSERT_EQ(inv["code"], 1) << inv.dump();
  ASSERT_EQ(inv["invited_detail"].size(), 1u);
  EXPECT_EQ(inv["invited_detail"][0]["username"], "13400000002");
  EXPECT_EQ(inv["invited_detail"][0]["creat_time"].get<std::string>().size(), 19u);
  EXPECT_TRUE(inv["invited_detail"][0].contains("spent_money"));

  // No token is sent here: the notices must be readable before anyone has signed in.
  ojson notices = call("GET", "/getnotionlist", {{"username", "null"}, {"type", "any"}, {"version", "v"}, {"agent", "1"}});
  ASSERT_EQ(notices["code"], 1);
  ASSERT_FALSE(notices["notion_list"].empty());
  for (const char* k : {"id", "type", "title", "content", "url", "height", "width", "version"})
    EXPECT_TRUE(notices["notion_list"][0].contains(k)) << k;
}

// Fetches each template the way a client would, by the address found in the configuration, and
// opens the file with the project's own spreadsheet reader. The headings must match cell by cell.
TEST_F(StandinTest, SpreadsheetTemplatesAreWorkbooksAtTheAddressesTheConfigurationNames) {
  ojson c = call("GET", "/getconfig", {{"version", "v"}, {"agent", "1"}});
  const std::vector<std::pair<std::string, std::vector<std::string>>> templates = {
      {"QA_template_url", {"常见问题Q(或者描述型知识)", "推荐回答A"}},
      {"links_info_template_url", {"商品链接的标题", "商品链接的文字资料"}},
  };
  for (const auto& [key, headings] : templates) {
    // A missing key gives an empty default instead of an exception, so the prefix check below
    // fails with the key's name in its message.
    const std::string url = c.value(key, "");
    const std::string base = server->base_url();
    // This must hold before going on, because the request path is made by cutting the server's
    // base address off the front of the URL.
    ASSERT_EQ(url.rfind(base, 0), 0u) << key << ": " << url;
    auto r = http_call(port, "GET", url.substr(base.size()));
    ASSERT_EQ(r.status, 200) << url;
    EXPECT_EQ(r.headers["content-type"], "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    // The process id keeps test runs side by side from sharing a file. Both templates use the same
    // name, and the second overwrites the first.
    const auto file = std::filesystem::path(::testing::TempDir()) / ("template_" + std::to_string(::getpid()) + ".xlsx");
    // The stream is a temporary that ends with this statement, so the file is flushed and closed
    // before the reader opens it.
    std::ofstream(file, std::ios::binary) << r.body;
    lq::xlsx::Sheet sheet = lq::xlsx::read_active_sheet(file);
    ASSERT_EQ(sheet.rows.size(), 1u) << key;  // the heading row and nothing the seller would import
    // Stops the test on a different width, since the loop below indexes the row by the heading
    // count.
    ASSERT_EQ(sheet.rows[0].size(), headings.size());
    for (size_t i = 0; i < headings.size(); ++i) EXPECT_EQ(sheet.rows[0][i], lq::xlsx::Value(headings[i]));
  }
}

// Creates a knowledge base, then tries to read and delete it from another account before its owner
// deletes it. The order matters: the owner's successful delete also shows that the foreign attempt
// left it in place.
TEST_F(StandinTest, KnowledgeBasesBelongToTheirOwner) {
  const std::string phone = "13300000001";
  ASSERT_EQ(sign_up(phone, "pw")["code"], 1);
  std::string token = login(phone, "pw")["token"];
  ojson made = call("POST", "/creatdataset",
                    {{"username", phone}, {"dataset_name", "售后库"}, {"token", token}, {"model", "lanqi-pro"},
                     {"prompt", ""}, {"system_prompt", "你是客服"}, {"dataset_prompt", ""}});
  ASSERT_EQ(made["code"], 1) << made.dump();
  // The identifiers in this reply are used in the later calls, so the loop below checks that they
  // are filled in.
  ojson ds = made["user_dataset"];
  for (const char* k : {"dataset_name", "api_key", "app_id", "dataset_id", "collection_id", "model", "system_prompt"})
    EXPECT_FALSE(ds[k].get<std::string>().empty()) << k;
  // The account is new, so its first knowledge base has to be at position 0.
  EXPECT_EQ(user_data(phone, token)["user_data"]["datasets"][0]["dataset_id"], ds["dataset_id"]);
  // Same name twice: no knowledge base in the reply.
  EXPECT_FALSE(call("POST", "/creatdataset", {{"username", phone}, {"dataset_name", "售后库"}, {"token", token}})
                   .contains("user_dataset"));

  ojson tl = call("GET", "/gettraningdatalen", {{"username", phone}, {"collection_id", ds["collection_id"]}, {"token", token}});
  EXPECT_EQ(tl["code"], 1);
  // Only the type is checked, so the test does not depend on how many entries the server reports.
  EXPECT_TRUE(tl["training_len"].is_number());

  // The demo account can neither see nor delete it.
  auto [demo_token, demo_record] = demo();
  std::string demo_user = server->demo_username();
  EXPECT_NE(call("GET", "/gettraningdatalen",
                 {{"username", demo_user}, {"collection_id", ds["collection_id"]}, {"token", demo_token}})["code"],
            1);
  // The demo account's token is valid and every identifier is right. Ownership is the one thing
  // that does not fit.
  ojson foreign = call("POST", "/deletedataset",
                       {{"username", demo_user}, {"dataset_id", ds["dataset_id"]}, {"token", demo_token},
                        {"app_id", ds["app_id"]}, {"collection_id", ds["collection_id"]}});
  EXPECT_EQ(foreign["code"], 0);

  ojson del = call("POST", "/deletedataset",
                   {{"username", phone}, {"dataset_id", ds["dataset_id"]}, {"token", token}, {"app_id", ds["app_id"]},
                    {"collection_id", ds["collection_id"]}});
  EXPECT_EQ(del["code"], 1);
  EXPECT_TRUE(user_data(phone, token)["user_data"]["datasets"].empty());
}

// Adds, changes and deletes one entry of the demo account, with each step building on the one
// before. A repeated add and a repeated delete must be refused.
TEST_F(StandinTest, ProductInformationEntries) {
  auto [token, record] = demo();
  std::string user = server->demo_username();
  // Sends one operation for the demo account. A braced list of titles becomes a JSON array, even
  // with a single title, while the deletes pass a plain string in its place.
  auto save = [&](int index, ojson titles, const std::string& info, const std::string& op) {
    return post_json("/savelinksinfo", ojson{{"username", user}, {"token", token}, {"index", index},
                                             {"format_titles", titles}, {"info", info}, {"operat", op}});
  };
  // The demo account may already hold entries, so counts are compared with this starting number
  // instead of a fixed one.
  size_t before = record["links_info"].size();
  ASSERT_EQ(save(7, {"碎花连衣裙"}, "纯棉面料", "add")["code"], 1);
  EXPECT_NE(save(7, {"别的"}, "x", "add")["code"], 1);  // index taken
  ASSERT_EQ(save(7, {"碎花连衣裙", "连衣裙"}, "纯棉面料，可机洗", "change")["code"], 1);
  ojson links = user_data(user, token)["user_data"]["links_info"];
  ASSERT_EQ(links.size(), before + 1);
  // The index 7 is a key chosen by the caller, not a position, so the entry is looked for at the
  // end of the list. The change must have replaced both the titles and the text, and the entry
  // must hold no other fields.
  EXPECT_EQ(links.back(), (ojson{{"format_titles", {"碎花连衣裙", "连衣裙"}}, {"info", "纯棉面料，可机洗"}, {"index", 7}}));
  ASSERT_EQ(save(7, "", "", "delete")["code"], 1);
  EXPECT_NE(save(7, "", "", "delete")["code"], 1);
  // The count is back at its start, so the refused second delete has not taken another entry with
  // it.
  EXPECT_EQ(user_data(user, token)["user_data"]["links_info"].size(), before);
}

TEST_F(StandinTest, PictureRecognitionAlwaysCarriesADescription) {
  auto [token, record] = demo();
  std::string user = server->demo_username();
  // 1x1 PNG
  const std::string png =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  ojson ok = post_json("/recongnize", ojson{{"username", user}, {"token", token}, {"img_base64", png}, {"img_url", ""}});
  EXPECT_EQ(ok["code"], 1);
  // The description must name the picture's format, so a fixed text that ignores the picture would
  // have to mention it too.
  EXPECT_NE(ok["img_content"].get<std::string>().find("PNG"), std::string::npos);
  // Each request differs from the good one in a single field: picture text with characters outside
  // the base64 alphabet, a token that is not valid, and no picture at all. The list's temporaries
  // live as long as the loop, so binding references to them is fine.
  for (const ojson& bad : {ojson{{"username", user}, {"token", token}, {"img_base64", "!!notbase64"}, {"img_url", ""}},
                           ojson{{"username", user}, {"token", "x"}, {"img_base64", png}, {"img_url", ""}},
                           ojson{{"username", user}, {"token", token}, {"img_base64", ""}, {"img_url", ""}}}) {
    ojson r = post_json("/recongnize", bad);
    EXPECT_NE(r["code"], 1);
    // A failed call still fills the description, so a caller can show the field without looking at
    // the code first.
    EXPECT_EQ(r["img_content"], "识别失败");
  }
}

// Uses plain TEST because it needs two servers of its own, one after the other, on the same
// database file. The first fills the file, and the second must find the same application key, the
// same login and no second copy of the starting data.
TEST(StandinPersistence, StateSurvivesARestartOnTheSameFile) {
  auto dir = std::filesystem::temp_directory_path() / ("standin_db_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  lq::standin::Server::Options o;
  o.db_path = (dir / "state.db").string();
  o.deploy_path = source_dir() + "/data/deploy.json";
  o.settings_path = source_dir() + "/standin/standin.json";
  std::string key;
  {
    // The block ends this server's life before the next one opens the same file. Only the
    // application key is carried out of it for comparison.
    lq::standin::Server s(o);
    int port = s.start();
    key = s.demo_app_key();
    std::string pw = sha256(s.demo_password());
    std::string u = s.demo_username();
    auto r = http_call(port, "POST", "/login", form({{"username", u}, {"password", pw}, {"request_key", sha256(u + kLogin + pw)}}),
                       {{"Content-Type", "application/x-www-form-urlencoded"}});
    EXPECT_EQ(r.json()["code"], 1);
  }
  {
    lq::standin::Server s(o);
    int port = s.start();
    EXPECT_EQ(s.demo_app_key(), key);  // seeded once
    // The demo password and name are asked from the new server again, and the login shows that
    // they still fit the account stored in the file.
    std::string pw = sha256(s.demo_password());
    std::string u = s.demo_username();
    auto r = http_call(port, "POST", "/login", form({{"username", u}, {"password", pw}, {"request_key", sha256(u + kLogin + pw)}}),
                       {{"Content-Type", "application/x-www-form-urlencoded"}});
    ojson j = r.json();
    ASSERT_EQ(j["code"], 1);
    std::string token = j["token"];
    auto d = http_call(port, "POST", "/getuserdata", form({{"username", u}, {"token", token}}),
                       {{"Content-Type", "application/x-www-form-urlencoded"}})
                 .json();
    // Filling the file a second time could double the demo account's knowledge base, so exactly
    // one is expected.
    EXPECT_EQ(d["user_data"]["datasets"].size(), 1u);
  }
  // Both servers have been destroyed by now, so nothing of theirs still uses the directory.
  std::filesystem::remove_all(dir);
}

// libcurl announces a body with "Expect: 100-continue" and holds it back
// until the server asks for it.
TEST_F(StandinTest, BodiesAnnouncedWithExpectContinueAreAskedFor) {
  CURL* h = curl_easy_init();
  ASSERT_NE(h, nullptr);
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/savesettings";
  // The long keyword text makes the body a few thousand bytes, which is compared in full at the
  // end.
  std::string body = ojson{{"username", "13000000000"}, {"token", "t"}, {"keywords", std::string(4000, 'x')}}.dump();
  std::string reply;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // Set by hand, so the announcement does not depend on libcurl's own rule for when a body is
  // large enough to need it.
  headers = curl_slist_append(headers, "Expect: 100-continue");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps only the pointer and does not copy the text, so `body` must stay alive and
  // unchanged until the transfer is over.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(h, CURLOPT_EXPECT_100_TIMEOUT_MS, 600000L);  // never send the body unasked
  // This limit is far below the 600 seconds that libcurl waits for the server to ask. If the
  // server never asks, the transfer ends here with a timeout and the result check fails, instead
  // of the body being sent anyway.
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
  // The plus sign turns the lambda into a plain function pointer, which curl_easy_setopt needs
  // because its arguments are variadic. Returning the full size tells libcurl that everything was
  // taken; a smaller number would abort the transfer.
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, s * n);
    return s * n;
  });
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
  CURLcode rc = curl_easy_perform(h);
  // The header list must outlive the transfer, so it is freed only now. Both releases come before
  // the assertion, which would otherwise leave the function without them.
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  ASSERT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
  EXPECT_EQ(ojson::parse(reply)["code"], 0);  // refused for its token, but answered
  auto rec = server->requests();
  ASSERT_EQ(rec.size(), 1u);
  // The server must have received the held-back body whole, not just the headers that announced
  // it.
  EXPECT_EQ(rec[0].body, body);
}
