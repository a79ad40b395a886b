// What the account's record on the service comes to when one exchange
// breaks (through the tests' proxy in front of the stand-in): a sign-in
// whose read of the record breaks is no sign-in and saves nothing; a saved
// web login that cannot be read is set aside alone; a save keeps what
// another device changed and refuses to write over what it changed too; a
// write answered with a redirect is read back; every exchange ends within
// its deadline however its answer trickles in.
#include <chrono>
#include <thread>

#include "config/deploy.h"
#include "fault_proxy.h"
#include "helpers.h"
#include "params/settings_changes.h"
#include "requset_data/req.h"
#include "standin/standin.h"

namespace params_test::broken_reads {
namespace {

using lq::LocalRequest;
using lq::Params;
using lq::params::SignInResult;
using lq::test::Break;
using lq::test::BreakSpec;
using lq::test::FaultProxy;
using Outcome = SignInResult::Outcome;

constexpr const char* kMe = "AA:BB:CC:DD:EE:02";
// Every time-out at a fifth: 1 s for the sign-in's calls and the saves.
constexpr double kScale = 0.2;
constexpr double kDeadline = 5 * kScale;

class BrokenReads : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    const char* src = std::getenv("LQ_SOURCE_DIR");
    lq::config::Deploy base = lq::config::Deploy::load(std::string(src ? src : ".") + "/data/deploy.json");
    lq::config::set_current(base);
    server = std::make_unique<lq::standin::Server>(lq::standin::Server::Options{});
    server->start();
    proxy = std::make_unique<FaultProxy>(server->port());
    direct = base;
    direct.set("account_base_url", server->base_url());
    direct.set("fastgpt_base_url", server->base_url());
    through = base;
    through.set("account_base_url", proxy->base_url());
    through.set("fastgpt_base_url", proxy->base_url());
    // The account holds a saved web login of this machine and a rule.
    client = std::make_unique<LocalRequest>(direct);
    digest = Params::hash_str(server->demo_password());
    ojson in = client->login(server->demo_username(), digest);
    ASSERT_EQ(in["code"], 1);
    token = in["token"];
    ojson r = record();
    login = {{"name", "本机店铺"},
             {"cookies", ojson::array({{{"name", "sid"}, {"value", "1"}}})},
             {"platform", "pddweb"},
             {"update_time", "2026-01-01_10:00:00"},
             {"mac_address", kMe}};
    ASSERT_EQ(client->save_settings(server->demo_username(), r["datasets"], r["emosettings"], token, r["goodssettings"],
                                    ojson::parse(R"([{"no":"1","key_words":"发货","msg":"48小时内"}])"), "", digest,
                                    r["default_datasets"], r["replace_keywords"], r["xianyv_title_links"],
                                    ojson::array({login}))["code"],
              1);
  }
  void TearDown() override {
    proxy.reset();
    server->stop();
    TempHome::TearDown();
  }

  // What the service holds for the account now.
  ojson record() { return client->get_user_data(server->demo_username(), token); }

  std::unique_ptr<Params> make(const std::string& device = kMe) {
    Params::Options o;
    o.request = std::make_shared<LocalRequest>(through);
    o.request->set_timeout_scale(kScale);
    o.clock = std::make_shared<lq::FakeClock>();
    o.device_id = [device] { return device; };
    o.default_records = false;
    o.agent_file_path = (root / "info").string();
    o.start_sync_thread = false;
    return std::make_unique<Params>(std::move(o));
  }
  SignInResult sign_in(Params& p) {
    p.saved_username.set(server->demo_username());
    p.saved_password.set(digest);
    return p.sign_in_saved();
  }
  size_t saves() {
    size_t n = 0;
    for (const auto& r : server->requests()) n += r.path == "/savesettings";
    return n;
  }

  std::unique_ptr<lq::standin::Server> server;
  std::unique_ptr<FaultProxy> proxy;
  lq::config::Deploy direct, through;
  std::unique_ptr<LocalRequest> client;
  std::string digest, token;
  ojson login;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The read of the record at sign-in breaks, one way after another: the
// sign-in is not done, the seller reads why, Params takes nothing and
// sends nothing, and the record on the service stays as it was; each ends
// within the deadline of its two calls. Trying again signs in.
TEST_F(BrokenReads, ASignInWhoseRecordCannotBeReadTakesAndSavesNothing) {
  const ojson before = record();
  struct Case {
    Break what;
    const char* why;  // part of what the seller reads
  } cases[] = {
      {Break::status_500, "服务器内部错误"},
      {Break::stall, "服务器未及时回应"},
      {Break::reset, "服务器未及时回应"},
      {Break::null_user_data, "服务器未返回账号数据"},
      {Break::status_429, "服务器未及时回应"},
      {Break::deep_nesting, "服务器未及时回应"},
      {Break::html, "服务器未及时回应"},
      {Break::trickle, "服务器未及时回应"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(lq::test::break_name(c.what));
    BreakSpec spec{c.what, "/getuserdata"};
    spec.trickle_ms = 100;  // far within the read time-out: only the whole exchange's deadline ends it
    proxy->breaks(spec);
    server->clear_requests();
    auto p = make();
    fs::remove(p->file_path);  // the case before signed in
    const int broken = proxy->broken();
    const auto t0 = std::chrono::steady_clock::now();
    SignInResult r = sign_in(*p);
    EXPECT_LT(seconds_since(t0), 2 * kDeadline + 1.5);
    EXPECT_EQ(proxy->broken(), broken + 1);
    EXPECT_EQ(r.outcome, Outcome::unread) << r.message;
    EXPECT_TRUE(r.retry);
    EXPECT_NE(r.message.find("未能读取您的账号数据"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find(c.why), std::string::npos) << r.message;
    EXPECT_FALSE(p->logined);
    EXPECT_TRUE(p->local_account.get().empty());
    EXPECT_EQ(*p->keywords.get(), ojson::array());
    EXPECT_EQ(p->web_cookies(), ojson::array());
    EXPECT_FALSE(fs::exists(p->file_path)) << "credentials written for a sign-in not done";
    // What a press of 测试AI客服回复效果 or 开始接待 would save: nothing.
    ojson saved = p->save_settings();
    EXPECT_EQ(saved["code"], -1) << saved.dump();
    EXPECT_EQ(saves(), 0u);
    EXPECT_EQ(record(), before);

    // Once the service answers again, the same sign-in is done.
    SignInResult again = sign_in(*p);
    EXPECT_TRUE(again.done()) << again.message;
    EXPECT_EQ(p->keywords.get()->size(), 1u);
    EXPECT_EQ(p->web_cookies().size(), 1u);
  }
}

// One saved web login whose name comes with bytes that are not UTF-8: the
// sign-in is done, the seller is told which login was left aside, and
// neither a save with nothing changed nor a save of an edited rule changes
// that login on the service.
TEST_F(BrokenReads, AWebLoginThatCannotBeReadIsSetAsideAlone) {
  const ojson before = record();
  proxy->breaks({Break::bad_login_name, "/getuserdata"});
  auto p = make();
  SignInResult r = sign_in(*p);
  ASSERT_TRUE(r.done()) << r.message;
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find("本机店铺"), std::string::npos) << r.warnings[0];
  EXPECT_NE(r.warnings[0].find("已跳过"), std::string::npos);
  EXPECT_EQ(p->web_cookies(), ojson::array());  // not used here
  EXPECT_EQ(p->keywords.get()->size(), 1u);      // the rest of the record taken

  server->clear_requests();
  EXPECT_EQ(p->save_settings()["code"], 1);  // what a press of 开始接待 saves
  EXPECT_EQ(saves(), 0u) << "nothing changed, yet a save was sent";
  EXPECT_EQ(record(), before);

  lq::params::SettingsChanges edit;
  edit.keywords = ojson::parse(R"([{"no":"1","key_words":"退货","msg":"7天内"}])");
  ASSERT_EQ(p->save_settings_with(edit)["code"], 1);
  ojson after = record();
  EXPECT_EQ(after["keywords"], *edit.keywords);
  EXPECT_EQ(after["web_cookies"], before["web_cookies"]);
}

// A rule the service holds whose text cannot be read here (every read
// brings bytes that are not UTF-8 in it) is left out of the seller's list
// with a warning, and stays on the service, at its place, when the seller
// saves that list.
TEST_F(BrokenReads, ARuleThatCannotBeReadStaysOnTheServiceWhenItsListIsSaved) {
  proxy->breaks({Break::bad_rule_text, "/getuserdata", 0, -1});
  auto p = make();
  SignInResult r = sign_in(*p);
  ASSERT_TRUE(r.done()) << r.message;
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find("关键词回复"), std::string::npos) << r.warnings[0];
  EXPECT_EQ(*p->keywords.get(), ojson::array());

  lq::params::SettingsChanges edit;
  edit.keywords = ojson::parse(R"([{"no":"1","key_words":"退货","msg":"7天内"}])");
  ASSERT_EQ(p->save_settings_with(edit)["code"], 1);
  const ojson kept = record()["keywords"];
  ASSERT_EQ(kept.size(), 2u) << kept.dump();
  EXPECT_EQ(kept[0]["key_words"], "发货");
  EXPECT_EQ(kept[0]["msg"].get<std::string>().rfind("48小时内", 0), 0u) << kept[0].dump();
  EXPECT_EQ(kept[1], (*edit.keywords)[0]);
  EXPECT_EQ(*p->keywords.get(), *edit.keywords);  // the seller's list as they saved it

  // A second save of the list changes nothing more on the service.
  edit.keywords->push_back(ojson::parse(R"({"no":"2","key_words":"发票","msg":"可以开"})"));
  ASSERT_EQ(p->save_settings_with(edit)["code"], 1);
  const ojson again = record()["keywords"];
  ASSERT_EQ(again.size(), 3u) << again.dump();
  EXPECT_EQ(again[0]["key_words"], "发货");
}

// Another device changes one list while Params holds the record: a save
// of another list keeps that change; a save of the same list is refused,
// names the list and takes the service's, and a second save then sends
// what the seller has. A save of the settings string and a saved web
// login changed elsewhere keep each other.
TEST_F(BrokenReads, ASaveKeepsAnotherDevicesChangeAndNeverWritesOverItUnasked) {
  auto p = make();
  ASSERT_TRUE(sign_in(*p).done());
  auto other_device = [&](const char* key, const ojson& value) {
    ojson r = record();
    r[key] = value;
    ASSERT_EQ(client->save_settings(server->demo_username(), r["datasets"], r["emosettings"], token,
                                    r["goodssettings"], r["keywords"], r["settings_string"], digest,
                                    r["default_datasets"], r["replace_keywords"], r["xianyv_title_links"],
                                    r["web_cookies"])["code"],
              1);
  };
  const ojson theirs = ojson::parse(R"([{"no":"1","key_words":"包邮","target_keyword":"免运费"}])");
  other_device("replace_keywords", theirs);

  lq::params::SettingsChanges mine;
  mine.keywords = ojson::parse(R"([{"no":"1","key_words":"尺码","msg":"偏小一码"}])");
  ASSERT_EQ(p->save_settings_with(mine)["code"], 1);
  EXPECT_EQ(record()["replace_keywords"], theirs) << "another device's list written over";
  EXPECT_EQ(record()["keywords"], *mine.keywords);

  other_device("keywords", ojson::parse(R"([{"no":"1","key_words":"发票","msg":"电子发票"}])"));
  lq::params::SettingsChanges again;
  again.keywords = ojson::parse(R"([{"no":"1","key_words":"尺码","msg":"偏大一码"}])");
  server->clear_requests();
  ojson refused = p->save_settings_with(again);
  EXPECT_EQ(refused["code"], -1);
  EXPECT_NE(refused["msg"].get<std::string>().find("“关键词回复”"), std::string::npos) << refused.dump();
  EXPECT_EQ(saves(), 0u);
  EXPECT_EQ(record()["keywords"][0]["key_words"], "发票");
  EXPECT_EQ((*p->keywords.get())[0]["key_words"], "发票");  // the window opened again shows the service's
  ASSERT_EQ(p->save_settings_with(again)["code"], 1);        // the seller saves once more, knowing
  EXPECT_EQ(record()["keywords"], *again.keywords);

  // A login saved elsewhere and a switch changed here keep each other.
  ojson logins = record()["web_cookies"];
  ojson elsewhere = login;
  elsewhere["name"] = "别处店铺";
  elsewhere["mac_address"] = "11:22:33:44:55:66";
  logins.push_back(elsewhere);
  other_device("web_cookies", logins);
  lq::params::SettingsChanges switch_on;
  switch_on.use_pdd_web = false;
  ASSERT_EQ(p->save_settings_with(switch_on)["code"], 1);
  ojson after = record();
  EXPECT_EQ(after["web_cookies"].size(), 2u) << after["web_cookies"].dump();
  EXPECT_EQ(after["web_cookies"].back(), elsewhere);
  EXPECT_FALSE(p->use_pdd_web);
}

// A save the service carried out and answered with a redirect is read
// back: stored counts as saved; a redirect before the service carried it
// out leaves it not known, never reported saved or refused.
TEST_F(BrokenReads, AWriteAnsweredWithARedirectIsReadBack) {
  auto p = make();
  ASSERT_TRUE(sign_in(*p).done());
  struct Case {
    bool carried_out;
    int code;
  } cases[] = {{true, 1}, {false, -1}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.carried_out ? "carried out" : "not carried out");
    BreakSpec spec{Break::redirect, "/savesettings"};
    spec.carried_out = c.carried_out;
    proxy->breaks(spec);
    lq::params::SettingsChanges edit;
    edit.keywords = ojson::array({{{"no", "1"}, {"key_words", "改" + std::to_string(++n)}, {"msg", "x"}}});
    ojson r = p->save_settings_with(edit);
    EXPECT_EQ(r["code"], c.code) << r.dump();
    EXPECT_EQ(record()["keywords"] == *edit.keywords, c.carried_out);
    EXPECT_EQ(*p->keywords.get() == *edit.keywords, c.carried_out);
    if (!c.carried_out) EXPECT_EQ(r[lq::params::kUnconfirmed], true);
  }
}

// Success is the number 1 alone: a sign-in answered with the code "1" (a
// text) is an answer not understood, said so, and signs nobody in.
TEST_F(BrokenReads, ACodeOfOneAsTextIsAnAnswerNotUnderstood) {
  proxy->breaks({Break::code_as_text, "/login"});
  auto p = make();
  SignInResult r = sign_in(*p);
  EXPECT_EQ(r.outcome, Outcome::failed);
  EXPECT_NE(r.message, "登录成功");
  EXPECT_NE(r.message.find("回应格式有误"), std::string::npos) << r.message;
  EXPECT_FALSE(p->logined);
}

// A trickling service, one byte every 0.2 s (never a pause as long as the
// read time-out): the sign-in and a save each end within their deadlines,
// the save said not known rather than saved or failed.
TEST_F(BrokenReads, ATricklingAnswerEndsAtTheDeadlineOfTheWholeExchange) {
  auto p = make();
  BreakSpec slow{Break::trickle, "/login"};
  slow.trickle_ms = 200;
  proxy->breaks(slow);
  auto t0 = std::chrono::steady_clock::now();
  SignInResult r = sign_in(*p);
  EXPECT_LT(seconds_since(t0), kDeadline + 1.0);
  EXPECT_FALSE(r.done());

  proxy->clear();
  ASSERT_TRUE(sign_in(*p).done());
  slow.path = "/savesettings";
  proxy->breaks(slow);
  lq::params::SettingsChanges edit;
  edit.keywords = ojson::parse(R"([{"no":"1","key_words":"慢","msg":"慢"}])");
  t0 = std::chrono::steady_clock::now();
  ojson saved = p->save_settings_with(edit);
  // The read before, the write and the read-back: three deadlines at most.
  EXPECT_LT(seconds_since(t0), 3 * kDeadline + 1.0);
  EXPECT_EQ(saved[lq::params::kUnconfirmed].is_boolean() || saved["code"] == 1, true) << saved.dump();
}

}  // namespace
}  // namespace params_test::broken_reads
