// Sign-in, sign-up, the user record, saving and the synchronisation loop
// against the stand-in service on 127.0.0.1.
#include <sys/stat.h>

#include "config/deploy.h"
#include "helpers.h"
#include "params/protect.h"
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
// a device id and plain cookies (older clients), one of this machine, one of
// another machine and one of this machine that cannot be unprotected.
TEST_F(WithStandin, UserRecordKeepsThisMachinesLoginsAndSaveSendsTheOthersBack) {
  auto p = make();
  sign_in(*p);
  std::string pw = Params::hash_str(server->demo_password());
  ojson mine_cookies = ojson::array({{{"name", "sid"}, {"value", "mine"}}});
  ojson foreign = {{"name", "他店"}, {"cookies", "0011aabb"}, {"platform", "pddweb"},
                   {"update_time", "2026-01-01_10:00:00"}, {"mac_address", "11:22:33:44:55:66"},
                   {"show_name", "别人的"}};
  ojson stored = ojson::array(
      {{{"name", "旧店"}, {"cookies", ojson::array({{{"name", "a"}, {"value", "1"}}})}, {"platform", "xianyvweb"}},
       {{"name", "本店"}, {"cookies", p->protector().protect(mine_cookies.dump())}, {"platform", "pddweb"},
        {"update_time", "2026-01-02_10:00:00"}, {"mac_address", kMe}},
       foreign,
       {{"name", "坏店"}, {"cookies", "deadbeef"}, {"platform", "pddweb"}, {"mac_address", kMe}}});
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
  EXPECT_EQ(wc[1]["cookies"], mine_cookies);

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
  EXPECT_EQ(ss.rfind(server->demo_username() + ",,", 0), 0u) << ss;  // no digest
  EXPECT_NE(ss.find(",小王，小李,"), std::string::npos);
  EXPECT_EQ(std::count(ss.begin(), ss.end(), ','), 25);

  ASSERT_EQ(body["web_cookies"].size(), 3u);
  for (int i : {0, 1}) {
    const ojson& w = body["web_cookies"][i];
    EXPECT_EQ(w["name"], wc[i]["name"]);
    EXPECT_EQ(w["mac_address"], kMe);
    ASSERT_TRUE(w["cookies"].is_string());
    auto plain = p->protector().unprotect(w["cookies"].get<std::string>());
    ASSERT_TRUE(plain);
    EXPECT_EQ(ojson::parse(*plain), wc[i]["cookies"]);
  }
  EXPECT_EQ(body["web_cookies"][2], foreign);  // sent back exactly as it came
  EXPECT_FALSE(body.contains("links_info"));
  EXPECT_FALSE(body.contains("general_apikey"));
}

TEST_F(WithStandin, SaveRefusedOrUnreachable) {
  auto p = make();
  sign_in(*p);
  p->save_web_cookie(ojson::array({{{"name", "sid"}, {"value", "1"}}}), "店A", "pddweb");
  p->token.set("stale");
  ojson r = p->save_settings();
  EXPECT_EQ(r["code"], 0);
  EXPECT_EQ(r["msg"], "登录已失效，请重新登录");

  server->set_fault("/savesettings", FaultSpec{Fault::down});
  EXPECT_EQ(p->save_settings(), ojson(false));
  EXPECT_EQ(p->web_cookies().size(), 1u);  // kept in memory for the next save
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

}  // namespace
}  // namespace params_test
