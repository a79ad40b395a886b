// The start-up's own sign-in from the saved login while one exchange with
// the service breaks (the tests' proxy in front of the stand-in), then the
// seller presses 测试AI客服回复效果 and 开始接待: the account's record on the
// service stays as it was after every press, and the seller is told. A
// trickling answer to a test run's question and to a save leaves the
// window answering until the exchange's deadline ends it.
#include <cstdio>

#include "gui_fixture.h"
#include "fault_proxy.h"
#include "scripts/test_chat.h"

namespace apps_main_test::broken_sign_in {
namespace {

using lq::test::Break;
using lq::test::BreakSpec;
using lq::test::FaultProxy;
using ojson = nlohmann::ordered_json;
using State = lq::apps::StartFrame::State;

constexpr const char* kDevice = "AA:BB:CC:DD:EE:09";  // the fixture's Params
constexpr double kScale = 0.2;                         // every time-out at a fifth

class BrokenSignIn : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    proxy = std::make_unique<FaultProxy>(server().port());
    client = std::make_unique<lq::requset_data::LocalRequest>(shared().deploy);
    digest = Params::hash_str(server().demo_password());
    token = client->login(server().demo_username(), digest)["token"];
    original = record();
  }
  void TearDown() override {
    GuiTest::TearDown();
    proxy.reset();
    put_record(original);  // the tests after these find the account as it was
  }

  ojson record() { return client->get_user_data(server().demo_username(), token); }
  void put_record(const ojson& r) {
    ASSERT_EQ(client->save_settings(server().demo_username(), r["datasets"], r["emosettings"], token,
                                    r["goodssettings"], r["keywords"], r["settings_string"], digest,
                                    r["default_datasets"], r["replace_keywords"], r["xianyv_title_links"],
                                    r["web_cookies"])["code"],
              1);
  }
  // The main window of a start with the demo account saved, through the proxy.
  void start_program() {
    make_params(nullptr, proxy->base_url());
    params->request->set_timeout_scale(kScale);
    params->saved_username.set(server().demo_username());
    params->saved_password.set(digest);
    make_window();
  }
  // The two presses of the start frame, each waited for.
  void press_test_and_start() {
    auto& sf = *mw->start_frame;
    gui_test::press(sf.test_button);
    if (sf.state() == State::testing) {
      params->stop("已主动停止接待");
      ASSERT_TRUE(pump_until([&] { return sf.state() == State::stopped && !sf.stop_check_running(); }));
    }
    gui_test::press(sf.start_button);
    if (sf.state() != State::stopped) gui_test::press(sf.start_button);
  }

  std::unique_ptr<FaultProxy> proxy;
  std::unique_ptr<lq::requset_data::LocalRequest> client;
  std::string digest, token;
  ojson original;
};

// The record as a seller's account holds it: a knowledge base, the default
// relation to it, two scenario rules, a keyword rule and a saved web login
// of this machine; no settings saved yet (the presses tick no platform, so
// what they would save is what the record holds).
ojson seeded(ojson r, const std::string& app_key) {
  r["settings_string"] = "";
  r["goodssettings"] = ojson::array({{{"full_title", ""}, {"dataset_name", "演示店铺知识库"}, {"format_title", ""},
                                      {"key_words", ""}, {"api_key", app_key}}});
  r["keywords"] = ojson::parse(
      R"([{"no":"1","key_words":"发货","match_way":"包含","img_path":"","msg":"48小时内","goods":"全部商品","dont_repeat":false}])");
  r["web_cookies"] = ojson::array({{{"name", "京东店"}, {"cookies", ojson::array()}, {"platform", "jingdongweb"},
                                    {"update_time", "2026-01-01_10:00:00"}, {"mac_address", kDevice}}});
  return r;
}

TEST_F(BrokenSignIn, EveryPressAfterABrokenReadLeavesTheRecordAndTellsTheSeller) {
  put_record(seeded(record(), server().demo_app_key()));
  const ojson before = record();
  ASSERT_EQ(before["datasets"].size(), 1u);
  ASSERT_EQ(before["emosettings"].size(), 2u);
  const Break cases[] = {Break::status_500, Break::stall,        Break::reset, Break::null_user_data,
                         Break::status_429, Break::deep_nesting, Break::html,  Break::bad_login_name};
  for (Break what : cases) {
    SCOPED_TRACE(lq::test::break_name(what));
    BreakSpec spec{what, "/getuserdata"};
    proxy->breaks(spec);
    rec.boxes.clear();
    rec.questions.clear();
    start_program();
    if (what == Break::bad_login_name) {
      // Signed in, the login that could not be read named.
      EXPECT_TRUE(params->logined);
      ASSERT_EQ(rec.messages("info").size(), 1u);
      EXPECT_NE(rec.messages("info")[0].find("网页登录记录“京东店"), std::string::npos) << rec.messages("info")[0];
    } else {
      // Not signed in, told why, and offered to try again.
      EXPECT_FALSE(params->logined);
      ASSERT_EQ(rec.questions.size(), 1u);
      EXPECT_NE(rec.questions[0].find("未能读取您的账号数据"), std::string::npos) << rec.questions[0];
    }
    press_test_and_start();
    if (what != Break::bad_login_name) {
      EXPECT_EQ(rec.messages("info").back(), "请登录后操作");
    }
    EXPECT_EQ(record(), before);
    lq::widgets::end_exchanges();
    mw.reset();
    for (auto& w : lq::tk::root().children()) w.destroy();
    params.reset();
  }
}

TEST_F(BrokenSignIn, TheStartUpsSignInIsTriedAgainWhenTheSellerAsks) {
  proxy->breaks({Break::null_user_data, "/getuserdata"});
  rec.answers = {"重试"};
  start_program();
  ASSERT_TRUE(pump_until([&] { return params->start_sign_in.get().done(); }));
  EXPECT_TRUE(params->logined);
  EXPECT_EQ(rec.questions.size(), 1u);
}

// A test run's question answered in a trickle (a byte every 0.1 s) and a
// save of the settings answered so: the window answers throughout, and each
// exchange ends within its deadline (the chat completion's 30 s at a fifth;
// the answer then comes from the backup model).
TEST_F(BrokenSignIn, TricklingAnswersLeaveTheWindowAnsweringUntilTheirDeadline) {
  make_params(nullptr, proxy->base_url());
  params->request->set_timeout_scale(kScale);
  make_window();
  sign_in();
  auto& sf = *mw->start_frame;

  BreakSpec slow{Break::trickle, "/savesettings"};
  slow.trickle_ms = 100;
  proxy->breaks(slow);
  sf.set_var(sf.switch_var_wait_check, false);
  sf.set_var(sf.switch_var, !params->open_emo);  // a change, so that the start saves
  auto t0 = std::chrono::steady_clock::now();
  sf.test_button.call({"invoke"});
  EXPECT_TRUE(lq::widgets::waiting(mw->window));
  double gap = gui_test::longest_gap_while([] { return lq::widgets::exchanges_running() > 0; });
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(gap, 0.5);
  EXPECT_LT(took, 3 * 5 * kScale + 1.5);
  std::printf("  a save: the window's longest wait %.0f ms, the save ended after %.1f s\n", gap * 1000, took);
  ASSERT_EQ(sf.state(), State::testing);

  lq::scripts::TestChatModel* chat = params->test_frame.load();
  ASSERT_NE(chat, nullptr);
  auto seen = std::make_shared<lq::CapturingLogger>();
  params->logger->set_target(seen);
  slow.path = "/api/v1/chat/completions";
  proxy->breaks(slow);
  t0 = std::chrono::steady_clock::now();
  chat->buyer_says("怎么退货？");
  gap = gui_test::longest_gap_while([&] { return chat->talk_history().size() < 2; }, 60);
  took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(gap, 0.5);
  ASSERT_GE(chat->talk_history().size(), 2u) << "broken: " << proxy->broken() << "; log: " << [&] {
    std::string all;
    for (const auto& l : seen->messages()) all += l + "\n";
    return all;
  }();
  // The first request ended at its deadline, the backup model's answered.
  EXPECT_EQ(proxy->broken(), 2);
  EXPECT_LT(took, 30 * kScale + 5);
  std::printf("  a chat answer: the window's longest wait %.0f ms, the answer after %.1f s\n", gap * 1000, took);
  params->stop("已主动停止接待");
  pump_until([&] { return sf.state() == State::stopped && !sf.stop_check_running(); });
}

}  // namespace
}  // namespace apps_main_test::broken_sign_in
