// Sign-in, sign-up, the user record, saving and the synchronisation loop
// against the stand-in service on 127.0.0.1.
#include <sys/stat.h>

#include <set>
#include <thread>

#include "config/deploy.h"
#include "helpers.h"
#include "params/protect.h"
#include "params/settings_changes.h"
#include "requset_data/req.h"
#include "standin/standin.h"

namespace params_test {
namespace {

using lq::LocalRequest;
using lq::Params;
using lq::standin::Fault;
using lq::standin::FaultSpec;

constexpr const char* kMe = "AA:BB:CC:DD:EE:01";

class WithStandin : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    const char* src = std::getenv("LQ_SOURCE_DIR");
    deploy = lq::config::Deploy::load(std::string(src ? src : ".") + "/data/deploy.json");
    lq::config::set_current(deploy);
    server = std::make_unique<lq::standin::Server>(lq::standin::Server::Options{});
    server->start();
    deploy.set("account_base_url", server->base_url());
    deploy.set("fastgpt_base_url", server->base_url());
  }
  void TearDown() override {
    server->stop();
    TempHome::TearDown();
  }

  std::unique_ptr<Params> make(const std::string& device = kMe, bool sync = false,
                               std::shared_ptr<lq::Clock> clock = nullptr) {
    Params::Options o;
    o.request = std::make_shared<LocalRequest>(deploy);
    o.clock = clock ? clock : std::make_shared<lq::FakeClock>();
    o.device_id = [device] { return device; };
    o.default_records = false;
    o.agent_file_path = (root / "info").string();
    o.start_sync_thread = sync;
    return std::make_unique<Params>(std::move(o));
  }
  void sign_in(Params& p) {
    p.saved_username.set(server->demo_username());
    p.saved_password.set(Params::hash_str(server->demo_password()));
    ASSERT_EQ(p.login_and_read_user_data(), "登录成功");
  }
  std::vector<lq::standin::RecordedRequest> requests_to(const std::string& path) {
    std::vector<lq::standin::RecordedRequest> out;
    for (auto& r : server->requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }

  lq::config::Deploy deploy;
  std::unique_ptr<lq::standin::Server> server;
};

TEST_F(WithStandin, SignInLoadsTheUserAndWritesProtectedCredentials) {
  auto p = make();
  p->check_first_launch();
  sign_in(*p);
  EXPECT_TRUE(p->logined);
  EXPECT_EQ(p->local_account.get(), server->demo_username());
  EXPECT_FALSE(p->token.get().empty());
  EXPECT_FALSE(p->my_code.get().empty());
  EXPECT_FALSE(p->general_apikey.get().empty());
  EXPECT_FALSE(p->datasets.get()->empty());
  EXPECT_EQ((*p->user_data.get())["username"], server->demo_username());

  std::string line = read_file(p->file_path);
  EXPECT_EQ(line.rfind(server->demo_username() + ",", 0), 0u);
  EXPECT_EQ(line.find(Params::hash_str(server->demo_password())), std::string::npos);
  EXPECT_EQ(mode_of(p->file_path), 0600u);

  // The next start signs in by itself from the file.
  auto q = make();
  std::vector<std::string> progress;
  q->init_data([&](const std::string& s) { progress.push_back(s); });
  EXPECT_EQ(progress.back(), "100");
  EXPECT_TRUE(q->logined);
  EXPECT_EQ(q->local_account.get(), server->demo_username());
}

// A key file left empty or short (a kill between creating and writing it)
// reads as no key: the next sign-in makes a new one, writes the credentials
// with it, and the start after that signs in by itself.
TEST_F(WithStandin, DamagedKeyFileRecoversAtTheNextSignIn) {
  for (std::string damaged : {std::string(), std::string(7, 'k')}) {
    SCOPED_TRACE(damaged.size());
    fs::path key_file;
    {
      auto p = make();
      p->check_first_launch();
      key_file = p->protector().key_file();
      fs::create_directories(key_file.parent_path());
      std::ofstream(key_file, std::ios::binary | std::ios::trunc) << damaged;
      sign_in(*p);
    }
    EXPECT_EQ(fs::file_size(key_file), 32u);
    EXPECT_EQ(mode_of(key_file), 0600u);
    for (auto& e : fs::directory_iterator(key_file.parent_path()))
      EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
    auto q = make();
    q->init_data(nullptr);
    EXPECT_TRUE(q->logined);
    EXPECT_EQ(q->saved_password.get(), Params::hash_str(server->demo_password()));
  }
}

TEST_F(WithStandin, PlainDigestFileIsProtectedAtTheNextSignIn) {
  std::string digest = Params::hash_str(server->demo_password());
  {
    auto p = make();
    fs::create_directories(p->file_path.parent_path());
    std::ofstream(p->file_path) << server->demo_username() << "," << digest;
  }
  auto p = make();
  p->init_data(nullptr);
  EXPECT_TRUE(p->logined);
  std::string line = read_file(p->file_path);
  EXPECT_EQ(line.find(digest), std::string::npos);
  auto q = make();
  q->check_first_launch();
  q->read_from_local_db_and_cloud();
  EXPECT_EQ(q->saved_password.get(), digest);
}

TEST_F(WithStandin, RefusedOrUnreachableSignInChangesNothing) {
  auto p = make();
  p->saved_username.set(server->demo_username());
  p->saved_password.set(Params::hash_str("wrong"));
  EXPECT_EQ(p->login_and_read_user_data(), "账号或密码错误");
  EXPECT_FALSE(p->logined);
  EXPECT_FALSE(fs::exists(p->file_path));

  p->saved_password.set(Params::hash_str(server->demo_password()));
  server->set_fault("/login", FaultSpec{Fault::down});
  EXPECT_EQ(p->login_and_read_user_data(), "网络请求失败");
  server->set_fault("/login", FaultSpec{Fault::non_json});
  EXPECT_EQ(p->login_and_read_user_data(), "网络请求失败");
  EXPECT_FALSE(p->logined);
  EXPECT_EQ(p->local_account.get(), "");
  EXPECT_FALSE(fs::exists(p->file_path));

  server->clear_requests();
  p->saved_username.set("");
  EXPECT_EQ(p->login_and_read_user_data(), std::nullopt);
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(WithStandin, SignUpWithTheSmsCode) {
  auto p = make();
  const std::string phone = "13911112222";
  std::string digest = Params::hash_str("新密码123");
  p->selected_platforms.set({"千牛"});

  // A wrong code is refused and nothing is written.
  ASSERT_EQ(p->request->send_sms(phone, "signup", {"signup"}, phone)["code"], 1);
  EXPECT_EQ(p->sign_up(phone, digest, "", "000000"), "验证码错误或已过期");
  EXPECT_FALSE(p->logined);
  EXPECT_FALSE(fs::exists(p->file_path));

  server->set_fault("/register", FaultSpec{Fault::down});
  EXPECT_EQ(p->sign_up(phone, digest, "", server->last_sms_code(phone)), "网络请求失败");
  EXPECT_FALSE(fs::exists(p->file_path));
  server->clear_faults();

  ASSERT_EQ(p->request->send_sms(phone, "signup", {"signup"}, phone)["code"], 1);
  EXPECT_EQ(p->sign_up(phone, digest, "", server->last_sms_code(phone)), "注册成功");
  EXPECT_TRUE(p->logined);
  EXPECT_EQ(p->saved_username.get(), phone);
  EXPECT_EQ(p->saved_password.get(), digest);
  EXPECT_EQ(p->local_account.get(), phone);
  EXPECT_EQ(p->selected_platforms.get(), std::vector<std::string>{"千牛"});  // not re-read
  EXPECT_EQ(mode_of(p->file_path), 0600u);
  auto reg = requests_to("/register");
  ASSERT_FALSE(reg.empty());
  EXPECT_NE(reg.back().body.find("agent=00000000001"), std::string::npos);
}

// What the service holds for the account, written by hand: a login without
// a device id (older clients), one of this machine sealed by an earlier
// version, one of another machine and one of this machine whose seal cannot
// be opened here.
TEST_F(WithStandin, UserRecordKeepsThisMachinesLoginsAndSaveSendsTheOthersBack) {
  auto p = make();
  sign_in(*p);
  std::string pw = Params::hash_str(server->demo_password());
  ojson mine_cookies = ojson::array({{{"name", "sid"}, {"value", "mine"}}});
  ojson foreign = {{"name", "他店"}, {"cookies", ojson::array({{{"name", "x"}, {"value", "9"}}})},
                   {"platform", "pddweb"}, {"update_time", "2026-01-01_10:00:00"},
                   {"mac_address", "11:22:33:44:55:66"}, {"show_name", "别人的"}};
  ojson unreadable = {{"name", "坏店"}, {"cookies", "deadbeef"}, {"platform", "pddweb"}, {"mac_address", kMe}};
  ojson stored = ojson::array(
      {{{"name", "旧店"}, {"cookies", ojson::array({{{"name", "a"}, {"value", "1"}}})}, {"platform", "xianyvweb"}},
       {{"name", "本店"}, {"cookies", p->protector().protect(mine_cookies.dump())}, {"platform", "pddweb"},
        {"update_time", "2026-01-02_10:00:00"}, {"mac_address", kMe}},
       foreign, unreadable});
  ojson saved = p->request->save_settings(p->local_account.get(), ojson::array(), ojson::array(), p->token.get(),
                                          ojson::array(), ojson::array(), "", pw, ojson::array(),
                                          ojson::array(), ojson::array(), stored);
  ASSERT_EQ(saved["code"], 1) << saved.dump();

  ASSERT_EQ(p->get_user_data(), "读取成功");
  ojson wc = p->web_cookies();
  ASSERT_EQ(wc.size(), 2u) << wc.dump();
  EXPECT_EQ(wc[0]["name"], "旧店");
  EXPECT_FALSE(wc[0].contains("mac_address"));
  EXPECT_EQ(wc[1]["name"], "本店");
  EXPECT_EQ(wc[1]["cookies"], mine_cookies);  // unsealed

  // Loading twice gives the same items, no duplicates.
  ASSERT_EQ(p->get_user_data(), "读取成功");
  EXPECT_EQ(p->web_cookies(), wc);

  // The exact save payload.
  p->keywords.set(ojson::parse(R"([{"keyword":"发货","reply":"48小时内","extra":{"b":1,"a":2}}])"));
  p->pdd_name.set("小王,小李");
  server->clear_requests();
  ojson r = p->save_settings();
  ASSERT_EQ(r["code"], 1) << r.dump();
  auto sent = requests_to("/savesettings");
  ASSERT_EQ(sent.size(), 1u);
  ojson body = ojson::parse(sent[0].body);
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"username", "token", "datasets", "goods_settings",
                                            "emo_settings", "keywords", "settings_string", "ps",
                                            "default_datasets", "replace_keywords",
                                            "xianyv_title_links", "web_cookies"}));
  EXPECT_EQ(body["username"], server->demo_username());
  EXPECT_EQ(body["token"], p->token.get());
  EXPECT_EQ(body["ps"], pw);
  EXPECT_EQ(body["keywords"].dump(), p->keywords.get()->dump());  // member order kept
  EXPECT_EQ(body["datasets"], *p->datasets.get());
  std::string ss = body["settings_string"];
  EXPECT_EQ(ss.rfind(server->demo_username() + "," + pw + ",", 0), 0u) << ss;  // field 1: the digest
  EXPECT_NE(ss.find(",小王，小李,"), std::string::npos);
  EXPECT_EQ(std::count(ss.begin(), ss.end(), ','), 25);

  // This machine's logins as plain cookie lists; the set-aside ones exactly
  // as they came.
  ASSERT_EQ(body["web_cookies"].size(), 4u) << body["web_cookies"].dump();
  for (int i : {0, 1}) {
    const ojson& w = body["web_cookies"][i];
    EXPECT_EQ(w["name"], wc[i]["name"]);
    EXPECT_EQ(w["mac_address"], kMe);
    EXPECT_EQ(w["cookies"], wc[i]["cookies"]);
  }
  EXPECT_EQ(body["web_cookies"][2], foreign);
  EXPECT_EQ(body["web_cookies"][3], unreadable);
  EXPECT_FALSE(body.contains("links_info"));
  EXPECT_FALSE(body.contains("general_apikey"));

  // Reading the unreadable account again here replaces the set-aside login,
  // in its place in the service's list.
  server->clear_requests();
  p->save_web_cookie(mine_cookies, "坏店", "pddweb");
  body = ojson::parse(requests_to("/savesettings").at(0).body);
  ASSERT_EQ(body["web_cookies"].size(), 4u) << body["web_cookies"].dump();
  EXPECT_EQ(body["web_cookies"][2], foreign);
  EXPECT_EQ(body["web_cookies"][3]["name"], "坏店");
  EXPECT_EQ(body["web_cookies"][3]["cookies"], mine_cookies);
}

// A reinstall or another Linux account on the same machine: a fresh
// per-user folder (no key file) signs in, reads the logins the first folder
// saved, and the next save keeps them.
TEST_F(WithStandin, SavedLoginSurvivesAFreshPerUserFolder) {
  ojson cookies = ojson::array({{{"name", "sid"}, {"value", "abc"}, {"domain", ".example.com"}}});
  {
    auto p = make();
    sign_in(*p);
    p->save_web_cookie(cookies, "店A", "pddweb");
    ojson body = ojson::parse(requests_to("/savesettings").back().body);
    EXPECT_EQ(body["web_cookies"][0]["cookies"], cookies);  // the list, not a sealed text
  }
  ::setenv("XDG_DATA_HOME", (root / "xdg-second").c_str(), 1);
  auto q = make();
  q->check_first_launch();
  sign_in(*q);
  ASSERT_EQ(q->web_cookies().size(), 1u) << q->web_cookies().dump();
  EXPECT_EQ(q->get_web_cookies("pddweb")[0]["cookies"], cookies);

  // Nothing changed here: nothing is written, and the service keeps them.
  server->clear_requests();
  ASSERT_EQ(q->save_settings()["code"], 1);
  EXPECT_TRUE(requests_to("/savesettings").empty());
  q->pdd_name.set("客服B");
  ASSERT_EQ(q->save_settings()["code"], 1);
  ojson body = ojson::parse(requests_to("/savesettings").at(0).body);
  ASSERT_EQ(body["web_cookies"].size(), 1u);
  EXPECT_EQ(body["web_cookies"][0]["name"], "店A");
  EXPECT_EQ(body["web_cookies"][0]["cookies"], cookies);
  ASSERT_EQ(q->get_user_data(), "读取成功");
  EXPECT_EQ(q->get_web_cookies("pddweb")[0]["cookies"], cookies);
}

TEST_F(WithStandin, SaveRefusedOrUnreachable) {
  auto p = make();
  sign_in(*p);
  p->save_web_cookie(ojson::array({{{"name", "sid"}, {"value", "1"}}}), "店A", "pddweb");
  const std::string token = p->token.get();
  p->token.set("stale");
  server->clear_requests();
  ojson r = p->save_settings();
  EXPECT_EQ(r["code"], -1);
  EXPECT_NE(r["msg"].get<std::string>().find("登录已失效，请重新登录"), std::string::npos) << r.dump();
  EXPECT_TRUE(requests_to("/savesettings").empty());

  // The connection drops after the request arrived: the record read back
  // does not show the save, which may still arrive.
  p->token.set(token);
  server->set_fault("/savesettings", FaultSpec{Fault::down});
  p->save_web_cookie(ojson::array({{{"name", "sid"}, {"value", "2"}}}), "店B", "pddweb");
  EXPECT_EQ(p->save_settings()[lq::params::kUnconfirmed], true);
  EXPECT_EQ(p->web_cookies().size(), 2u);  // kept in memory for the next save
}

TEST_F(WithStandin, SyncLoopFetchesNoticesAndSendsTheRepeatedFailureAlert) {
  auto clock = std::make_shared<StepClock>();
  auto p = make(kMe, true, clock);
  clock->wait_entered(1);
  sign_in(*p);
  p->stop_flag = false;
  p->restart_times = 6;
  clock->step(8);
  auto sms = requests_to("/sendsms");
  ASSERT_EQ(sms.size(), 1u);
  EXPECT_NE(sms[0].body.find("sms_type=system_error_notice"), std::string::npos);
  EXPECT_EQ(p->restart_times, 0);
  auto notices = requests_to("/getnotionlist");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].body.find("username=null"), std::string::npos);

  // A notice service that answers garbage does not end the loop.
  server->set_fault("/getnotionlist", FaultSpec{Fault::non_json});
  clock->step(40);
  EXPECT_TRUE(p->request_data_thread_running());
  EXPECT_EQ(requests_to("/getnotionlist").size(), 2u);
  p->main_window_closed = true;
  clock->open();
  p.reset();
}


// ------------------------------------------------------------ staged saves

// An editor's staged values: two lists, settings-string fields (one list
// with characters the string must escape) and run-time values.
lq::params::SettingsChanges staged_edit() {
  lq::params::SettingsChanges c;
  c.keywords = ojson::parse(R"([{"no":"1","key_words":"退货，退款","msg":"请稍等"}])");
  c.default_datasets = ojson::parse(
      R"([{"nick_name":"未指定时使用","dataset_name":"K","api_key":"k"},
          {"nick_name":"客服A","dataset_name":"K","api_key":"k"}])");
  c.pdd_name = "客服A";
  c.mynames = std::vector<std::string>{"客服A"};
  c.use_pdd_web = false;
  c.recongnize_img_count = 5;
  c.wechat_reply_groups = std::vector<std::string>{"群1", "群2"};
  c.pdd_count = 4;
  c.refresh_interval = 15552000;
  return c;
}

TEST_F(WithStandin, StagedSaveCommitsOnlyWhatTheServiceAccepted) {
  auto p = make();
  sign_in(*p);
  const ojson keywords = p->keywords.value(), defaults = p->default_datasets.value();
  auto unchanged = [&] {
    EXPECT_EQ(p->keywords.value(), keywords);
    EXPECT_EQ(p->default_datasets.value(), defaults);
    EXPECT_EQ(p->pdd_name.get(), "");
    EXPECT_TRUE(p->mynames.get().empty());
    EXPECT_TRUE(p->use_pdd_web);
    EXPECT_EQ(p->recongnize_img_count, 3);
    EXPECT_TRUE(p->wechat_reply_groups.get().empty());
    EXPECT_EQ(p->pdd_count, 1);
    EXPECT_EQ(p->refresh_interval, 3600);
  };

  struct Failure {
    const char* name;
    FaultSpec fault;
    ojson reply;
  };
  const Failure failures[] = {
      {"refused", FaultSpec{Fault::refuse, 0, 0, "保存失败：账号已冻结"},
       ojson::parse(R"({"code":0,"msg":"保存失败：账号已冻结"})")},
      {"dropped unanswered", FaultSpec{Fault::down},
       ojson{{"code", -1},
             {"msg", "服务器未及时回应，未能确认是否已保存至云端。请稍后重新打开本窗口查看，或再次保存"},
             {lq::params::kUnconfirmed, true}}},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    server->clear_requests();
    server->set_fault("/savesettings", f.fault);
    EXPECT_EQ(p->save_settings_with(staged_edit()), f.reply);
    unchanged();
    // The staged values are what was sent.
    auto sent = requests_to("/savesettings");
    ASSERT_EQ(sent.size(), 1u);
    ojson body = ojson::parse(sent[0].body);
    EXPECT_EQ(body["keywords"], *staged_edit().keywords);
    EXPECT_NE(body["settings_string"].get<std::string>().find(",客服A,"), std::string::npos);
  }

  server->clear_faults();
  ojson r = p->save_settings_with(staged_edit());
  ASSERT_EQ(r["code"], 1) << r.dump();
  EXPECT_EQ(p->keywords.value(), *staged_edit().keywords);
  EXPECT_EQ(p->default_datasets.value(), *staged_edit().default_datasets);
  EXPECT_EQ(p->mynames.get(), std::vector<std::string>{"客服A"});
  EXPECT_FALSE(p->use_pdd_web);
  EXPECT_EQ(p->recongnize_img_count, 5);
  EXPECT_EQ(p->pdd_count, 4);
  EXPECT_EQ(p->refresh_interval, 15552000);
  // Lists not staged went as they stood.
  ojson body = ojson::parse(requests_to("/savesettings").back().body);
  EXPECT_EQ(body["datasets"], p->datasets.value());

  // The service holds it: a fresh sign-in reads the same settings back.
  auto q = make();
  sign_in(*q);
  EXPECT_EQ(q->keywords.value(), *staged_edit().keywords);
  EXPECT_EQ(q->default_datasets.value(), *staged_edit().default_datasets);
  EXPECT_EQ(q->pdd_name.get(), "客服A");
  EXPECT_EQ(q->mynames.get(), std::vector<std::string>{"客服A"});
  EXPECT_FALSE(q->use_pdd_web);
  EXPECT_EQ(q->recongnize_img_count, 5);
  EXPECT_EQ(q->wechat_reply_groups.get(), (std::vector<std::string>{"群1", "群2"}));
  EXPECT_EQ(q->pdd_count, 1);  // run-time only
  EXPECT_EQ(q->settings_string.get(), p->settings_string.get());
}

// An editor's save and a reception thread's save of a web login: the second
// waits for the first's reply, then sends the first's committed list with
// its own login, so neither undoes the other at the service.
TEST_F(WithStandin, SavesFromTwoThreadsArriveInTheOrderMadeEachWithItsValues) {
  auto p = make();
  sign_in(*p);
  server->clear_requests();
  FaultSpec slow{Fault::slow, 300};
  slow.times = 1;  // only the editor's save is slow
  server->set_fault("/savesettings", slow);
  lq::params::SettingsChanges edit;
  edit.keywords = ojson::parse(R"([{"no":"1","key_words":"发货","msg":"48小时内"}])");
  ojson editor_reply;
  std::thread editor([&] { editor_reply = p->save_settings_with(edit); });
  while (requests_to("/savesettings").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::thread reception(
      [&] { p->save_web_cookie(ojson::array({{{"name", "sid"}, {"value", "1"}}}), "店B", "pddweb"); });
  editor.join();
  reception.join();
  EXPECT_EQ(editor_reply["code"], 1);

  auto sent = requests_to("/savesettings");
  ASSERT_EQ(sent.size(), 2u);
  ojson first = ojson::parse(sent[0].body), second = ojson::parse(sent[1].body);
  EXPECT_EQ(first["keywords"], *edit.keywords);
  EXPECT_TRUE(first["web_cookies"].empty());
  EXPECT_EQ(second["keywords"], *edit.keywords);
  ASSERT_EQ(second["web_cookies"].size(), 1u);
  EXPECT_EQ(second["web_cookies"][0]["name"], "店B");

  auto q = make();
  sign_in(*q);
  EXPECT_EQ(q->keywords.value(), *edit.keywords);
  ASSERT_EQ(q->web_cookies().size(), 1u);
  EXPECT_EQ(q->web_cookies()[0]["name"], "店B");
}

// ------------------------------------------------------------ knowledge bases

TEST_F(WithStandin, KnowledgeBaseCallsTellWhyTheyFailed) {
  auto p = make();
  ojson created = p->creat_dataset("新库", "m", "", "你是客服", "");
  EXPECT_EQ(created, ojson::parse(R"({"code":-1,"msg":"请先登录"})"));
  EXPECT_EQ(p->delete_dataset("d", "a", "c")["msg"], "请先登录");
  EXPECT_EQ(p->set_app("a", "m", "", "p")["msg"], "请先登录");
  EXPECT_TRUE(server->requests().empty());

  sign_in(*p);
  const ojson before = p->datasets.value();
  const std::string taken = before.at(0).at("dataset_name");
  server->set_fault("/creatdataset", FaultSpec{Fault::down});
  ojson down = p->creat_dataset("新库", "m", "", "", "");
  server->clear_faults();
  ojson refused = p->creat_dataset(taken, "m", "", "", "");
  std::set<std::string> texts = {created["msg"], down["msg"], refused["msg"]};
  EXPECT_EQ(texts.size(), 3u);
  // Sent and dropped: the account's record holds no such knowledge base.
  EXPECT_EQ(down["code"], -1);
  EXPECT_EQ(down[lq::params::kUnconfirmed], true);
  EXPECT_EQ(refused, ojson::parse(R"({"code":0,"msg":"已存在同名的知识库"})"));
  EXPECT_EQ(p->datasets.value(), before);

  ojson ok = p->creat_dataset("新库", "m", "", "你是客服", "");
  ASSERT_EQ(ok["code"], 1) << ok.dump();
  ojson rec = ok["user_dataset"];
  EXPECT_EQ(rec["dataset_name"], "新库");
  EXPECT_EQ(p->datasets.value().back(), rec);

  ojson setting = p->set_app(rec["app_id"], "m2", "", "新的提示词");
  EXPECT_EQ(setting["code"], 1) << setting.dump();

  // A refused deletion shows the service's message; the list is the
  // caller's to change.
  ojson wrong = p->delete_dataset(rec["dataset_id"], "another-app", rec["collection_id"]);
  EXPECT_EQ(wrong, ojson::parse(R"({"code":0,"msg":"知识库信息不一致"})"));
  ojson gone = p->delete_dataset(rec["dataset_id"], rec["app_id"], rec["collection_id"]);
  EXPECT_EQ(gone["code"], 1);
  EXPECT_EQ(p->datasets.value().back(), rec);
}

// ------------------------------------------------------------ writes without an answer

// The service's limits scaled to 2 s (room for a busy machine); a late reply comes after 3 s.
constexpr double kQuickLimits = 0.4;
constexpr int kPastTheLimitMs = 3000;

FaultSpec late_once() {
  FaultSpec f{Fault::late, kPastTheLimitMs};
  f.times = 1;
  return f;
}

FaultSpec held_until_read_back() {
  FaultSpec f{Fault::held};
  f.times = 1;
  return f;
}

// A save whose reply comes too late, or never, is checked against the
// record the service holds: stored counts as saved (and is committed); not
// stored (yet), or a record that cannot be read, leaves it unconfirmed, as
// a save stored only after the read-back shows. A refusal or a failed
// connection is not checked. (Every save reads the record once before it
// writes.)
TEST_F(WithStandin, ASaveWithoutAnAnswerIsCheckedAgainstTheStoredRecord) {
  FaultSpec read_back_down{Fault::down};
  read_back_down.skip = 1;
  read_back_down.times = 1;
  struct Row {
    const char* name;
    FaultSpec save, read;
    int code;  // -2: the result is false
    bool committed;
    size_t reads;  // of the user record by the save
  } rows[] = {
      {"stored, answered too late", late_once(), {}, 1, true, 2},
      {"dropped before it was stored", FaultSpec{Fault::down}, {}, -1, false, 2},
      {"stored after the read-back", held_until_read_back(), {}, -1, false, 2},
      {"stored, the record unreadable", late_once(), read_back_down, -1, false, 2},
      {"refused", FaultSpec{Fault::refuse, 0, 0, "保存失败：账号已冻结"}, {}, 0, false, 1},
  };
  // Each case starts from the service holding the values before the edit.
  const ojson before = ojson::parse(R"([{"no":"1","key_words":"发货","msg":"48小时内"}])");
  lq::params::SettingsChanges back;
  back.keywords = before;
  back.pdd_name = "";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server->clear_faults();
    auto p = make();
    sign_in(*p);
    p->request->set_timeout_scale(kQuickLimits);
    ASSERT_EQ(p->save_settings_with(back)["code"], 1);
    server->clear_requests();
    server->set_fault("/savesettings", row.save);
    server->set_fault("/getuserdata", row.read);
    ojson r = p->save_settings_with(staged_edit());
    if (row.code == -2) {
      EXPECT_EQ(r, ojson(false));
    } else {
      EXPECT_EQ(r["code"], row.code) << r.dump();
    }
    if (row.code == -1) {
      EXPECT_EQ(r[lq::params::kUnconfirmed], true);
      EXPECT_EQ(r["msg"], "服务器未及时回应，未能确认是否已保存至云端。请稍后重新打开本窗口查看，或再次保存");
    }
    EXPECT_EQ(p->keywords.value(), row.committed ? *staged_edit().keywords : before);
    EXPECT_EQ(p->pdd_name.get(), row.committed ? "客服A" : "");
    EXPECT_EQ(requests_to("/getuserdata").size(), row.reads);
  }

  // No connection at all: the record cannot be read before the write, so
  // nothing is sent.
  server->clear_faults();
  auto p = make();
  sign_in(*p);
  ASSERT_EQ(p->save_settings_with(back)["code"], 1);
  server->stop();
  ojson r = p->save_settings_with(staged_edit());
  EXPECT_EQ(r["code"], -1);
  EXPECT_NE(r["msg"].get<std::string>().find("无法连接服务器"), std::string::npos) << r.dump();
  EXPECT_EQ(p->keywords.value(), before);
}

// A knowledge base created without an answer: the account's record tells
// whether the service made it. Made, it is taken as the service's answer
// would have given it; not made (yet), the creation is not known.
TEST_F(WithStandin, ACreationWithoutAnAnswerIsCheckedAgainstTheAccountsRecord) {
  auto p = make();
  sign_in(*p);
  p->request->set_timeout_scale(kQuickLimits);
  const ojson before = p->datasets.value();
  struct Row {
    const char* name;
    FaultSpec fault;
    bool made;
  } rows[] = {
      {"made, answered too late", late_once(), true},
      {"dropped before it was made", FaultSpec{Fault::down}, false},
      {"made only after the read-back", held_until_read_back(), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server->clear_faults();
    server->set_fault("/creatdataset", row.fault);
    const size_t held = p->datasets.value().size();
    const std::string name = std::string("无回应") + std::to_string(held);
    ojson r = p->creat_dataset(name, "m", "", "你是客服", "");
    const ojson now = p->datasets.value();
    if (row.made) {
      ASSERT_EQ(r["code"], 1) << r.dump();
      EXPECT_EQ(r["user_dataset"]["dataset_name"], name);
      ASSERT_EQ(now.size(), held + 1);
      EXPECT_EQ(now.back(), r["user_dataset"]);
    } else {
      EXPECT_EQ(r["code"], -1);
      EXPECT_EQ(r[lq::params::kUnconfirmed], true);
      EXPECT_EQ(r["msg"], "服务器未及时回应，未能确认知识库是否已创建。请稍后重新登录查看，再决定是否重新创建");
      EXPECT_EQ(now.size(), held);
    }
  }
  // The one made late is not made twice: the service refuses its name.
  server->clear_faults();
  EXPECT_EQ(p->creat_dataset("无回应" + std::to_string(before.size()), "m", "", "", "")["msg"], "已存在同名的知识库");
}

// An entry added or a product-information save without an answer: the
// knowledge base's entries, or the library the service holds, tell. An
// entry counts as held only when it came after the baseline, one entry for
// each row; what is not shown (yet) stays unconfirmed.
TEST_F(WithStandin, EntryAndProductWritesWithoutAnAnswerAreCheckedAgainstTheService) {
  auto p = make();
  sign_in(*p);
  p->request->set_timeout_scale(kQuickLimits);
  const std::string collection = p->datasets.value().at(0).at("collection_id");
  const char* kPush = "/api/core/dataset/data/pushData";
  const char* kList = "/api/core/dataset/data/list";
  auto entries = [&](const std::string& q) {
    ojson r = p->get_datas_from_collection(collection, 1, 100, q);
    return r["data"].size();
  };
  auto baseline = [&] {
    auto b = p->entry_baseline(collection);
    EXPECT_TRUE(b.has_value());
    return b.value_or(lq::params::EntryBaseline{});
  };
  auto rows = [](const char* text) { return ojson::parse(text); };
  const std::string kNotKnown = "服务器未及时回应，未能确认知识是否已添加。请稍后重新打开知识库窗口查看";

  // Stored, answered too late: two identical rows are two new entries.
  auto before = baseline();
  server->set_fault(kPush, late_once());
  ojson one = p->add_qa_datas(collection, rows(R"([{"q": "迟到一", "a": "答"}, {"q": "迟到一", "a": "答"}, {"q": "迟到二", "a": ""}])"),
                              &before);
  EXPECT_EQ(one, ojson::parse(R"({"code": 1, "msg": "成功", "insert_len": 3})"));
  EXPECT_EQ(entries("迟到一"), 2u);

  // Dropped: the entries that were there before hold none of the rows, even
  // compared trimmed, and the one new entry is the answered addition's.
  before = baseline();
  ASSERT_EQ(p->add_qa_datas(collection, rows(R"([{"q": "新的", "a": "答"}])"), &before)["code"], 1);
  server->set_fault(kPush, FaultSpec{Fault::down});
  ojson two = p->add_qa_datas(
      collection, rows(R"([{"q": " 迟到一\n", "a": "答 "}, {"q": "新的", "a": "答"}, {"q": "新的", "a": "答"}])"), &before);
  EXPECT_EQ(two["code"], -1);
  EXPECT_EQ(two[lq::params::kUnconfirmed], true);
  EXPECT_EQ(two["msg"], kNotKnown);
  EXPECT_FALSE(two.contains("held")) << two.dump();  // the one new entry is the answered addition's
  EXPECT_EQ(entries("迟到一"), 2u);

  // Stored only after the read-back: not known then, held by the next look
  // (the same baseline), and held once.
  before = baseline();
  server->clear_requests();
  server->set_fault(kPush, held_until_read_back());
  const ojson late_rows = rows(R"([{"q": "后到的", "a": "答"}, {"q": "后到的", "a": "答"}])");
  ojson three = p->add_qa_datas(collection, late_rows, &before);
  EXPECT_EQ(three["code"], -1);
  EXPECT_EQ(three[lq::params::kUnconfirmed], true);
  EXPECT_EQ(requests_to(kList).size(), 1u);
  EXPECT_EQ(entries("后到的"), 2u);
  EXPECT_EQ(p->held_entries(collection, late_rows, before), (std::vector<bool>{true, true}));
  EXPECT_EQ(p->held_entries(collection, late_rows, before), (std::vector<bool>{false, false}));

  // No baseline, or entries that cannot be read: not known, nothing proven.
  server->clear_requests();
  server->set_fault(kPush, late_once());
  ojson four = p->add_qa_datas(collection, rows(R"([{"q": "无基准", "a": ""}])"));
  EXPECT_EQ(four[lq::params::kUnconfirmed], true);
  EXPECT_TRUE(requests_to(kList).empty());
  before = baseline();
  server->set_fault(kPush, late_once());
  server->set_fault(kList, FaultSpec{Fault::down});
  ojson five = p->add_qa_datas(collection, rows(R"([{"q": "未确认", "a": ""}])"), &before);
  EXPECT_EQ(five[lq::params::kUnconfirmed], true);
  server->clear_faults();

  // A baseline read with a search is read back with the same search.
  auto searched = p->entry_baseline(collection, "搜索的");
  ASSERT_TRUE(searched);
  server->set_fault(kPush, late_once());
  server->clear_requests();
  EXPECT_EQ(p->add_qa_datas(collection, rows(R"([{"q": "搜索的问题", "a": ""}])"), &*searched)["code"], 1);
  ASSERT_EQ(requests_to(kList).size(), 1u);
  EXPECT_EQ(ojson::parse(requests_to(kList)[0].body)["searchText"], "搜索的");
  server->clear_faults();

  // Products, compared by number and content; what is not shown is not known.
  const ojson titles = ojson::parse(R"(["连衣裙"])");
  const std::string kProductNotKnown = "服务器未及时回应，未能确认商品信息是否已保存。请稍后重新打开商品信息库查看";
  struct Row {
    const char* name;
    FaultSpec fault;
    int index;
    const char* info;
    const char* operat;
    int code;
  } products[] = {
      {"added, answered too late", late_once(), 90, "资料", "add", 1},
      {"changed, answered too late", late_once(), 90, "新资料", "change", 1},
      {"dropped change", FaultSpec{Fault::down}, 90, "更新资料", "change", -1},
      {"deleted, answered too late", late_once(), 90, "", "delete", 1},
      {"dropped addition", FaultSpec{Fault::down}, 91, "资料", "add", -1},
      {"addition stored after the read-back", held_until_read_back(), 92, "后到资料", "add", -1},
  };
  for (const Row& row : products) {
    SCOPED_TRACE(row.name);
    server->set_fault("/savelinksinfo", row.fault);
    ojson r = p->save_links_info(row.index, std::string(row.operat) == "delete" ? ojson("") : titles, row.info,
                                 row.operat);
    EXPECT_EQ(r["code"], row.code) << r.dump();
    if (row.code == -1) {
      EXPECT_EQ(r["msg"], kProductNotKnown);
      EXPECT_EQ(r[lq::params::kUnconfirmed], true);
    }
  }
  server->clear_faults();
  ojson library = p->stored_user_record()["links_info"];
  std::multiset<int> numbers;
  for (const auto& e : library) numbers.insert(e["index"].get<int>());
  EXPECT_EQ(numbers.count(90), 0u);
  EXPECT_EQ(numbers.count(91), 0u);
  EXPECT_EQ(numbers.count(92), 1u);  // arrived after the read-back
}

}  // namespace
}  // namespace params_test
