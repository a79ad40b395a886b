// The sign-in window over an exchange that breaks, through the tests' proxy
// in front of the stand-in: while a trickling sign-in runs to its deadline
// the window answers and shows that it waits; a sign-in whose read of the
// account's record breaks is no sign-in, says so, and may be tried again
// at once; a saved web login that cannot be read is named.
#include "apps/account/login_frame.h"
#include "apps/account/user_frame.h"
#include "apps_account/gui_fixture.h"
#include "fault_proxy.h"

namespace apps_account_test::sign_in_exchange {
namespace {

using lq::apps::LoginFrame;
using lq::apps::UserFrame;
using lq::test::Break;
using lq::test::BreakSpec;
using lq::test::FaultProxy;

// Every time-out at a fifth: 1 s for each of the sign-in's two calls.
constexpr double kScale = 0.2;
constexpr double kSignInDeadline = 2 * 5 * kScale;

class SignInExchange : public AccountGuiTest {
 protected:
  void SetUp() override {
    AccountGuiTest::SetUp();
    proxy = std::make_unique<FaultProxy>(server->port());
    params.reset();
    deploy.set("account_base_url", proxy->base_url());
    deploy.set("fastgpt_base_url", proxy->base_url());
    make_params();
    params->request->set_timeout_scale(kScale);
    panel = std::make_unique<UserFrame>(lq::tk::root(), *params, rec.hooks());
    panel->widget.grid({"-row", 0, "-column", 0});
  }
  void TearDown() override {
    lq::widgets::end_exchanges();
    panel.reset();
    AccountGuiTest::TearDown();
    proxy.reset();
  }
  LoginFrame& open_login() {
    panel->open_login_window();
    LoginFrame& f = *panel->login_frame;
    type_into(f.username_entry, server->demo_username());
    type_into(f.psw_entry, server->demo_password());
    return f;
  }

  std::unique_ptr<FaultProxy> proxy;
  std::unique_ptr<UserFrame> panel;
};

TEST_F(SignInExchange, TheWindowAnswersAndWaitsWhileATricklingSignInRunsToItsDeadline) {
  LoginFrame& f = open_login();
  BreakSpec slow{Break::trickle, "/login"};
  slow.trickle_ms = 100;  // a byte well within the read time-out: only the whole deadline ends it
  proxy->breaks(slow);
  const Widget window = panel->login_window;
  const gui_test::Waited waited = gui_test::wait_out([&] {
    f.login_buttom.call({"invoke"});
    return window;
  });
  EXPECT_TRUE(waited.held);
  // A sign-in on the GUI thread would hold the window for all of it.
  EXPECT_LT(waited.longest_gap_s, 0.5) << "the window did not answer for " << waited.longest_gap_s << " s";
  EXPECT_LT(waited.took_s, kSignInDeadline + 1.5);
  EXPECT_EQ(waited.caption, "正在登录，请稍候...");
  EXPECT_FALSE(lq::widgets::waiting(window));
  EXPECT_EQ(rec.messages("error"), std::vector<std::string>{"网络请求失败"});
  EXPECT_FALSE(params->logined);
  std::printf("  the window's longest wait between two turns: %.0f ms; the sign-in ended after %.1f s\n",
              waited.longest_gap_s * 1000, waited.took_s);

  // The service answers again: the same window signs in.
  rec.boxes.clear();
  press(f.login_buttom);
  EXPECT_TRUE(params->logined);
  EXPECT_EQ(rec.messages("info"), std::vector<std::string>{"登录成功"});
  EXPECT_FALSE(window.exists());
}

TEST_F(SignInExchange, ASignInWhoseRecordCannotBeReadSaysSoAndIsTriedAgain) {
  for (Break what : {Break::status_500, Break::null_user_data, Break::html}) {
    SCOPED_TRACE(lq::test::break_name(what));
    rec.boxes.clear();
    LoginFrame& f = open_login();
    const Widget window = panel->login_window;
    proxy->breaks({what, "/getuserdata"});
    press(f.login_buttom);
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].kind, "error");
    EXPECT_NE(rec.boxes[0].message.find("未能读取您的账号数据"), std::string::npos) << rec.boxes[0].message;
    EXPECT_FALSE(params->logined);
    EXPECT_TRUE(window.exists()) << "the window went: nothing to try again with";
    press(f.login_buttom);
    EXPECT_TRUE(params->logined);
    EXPECT_FALSE(window.exists());
    panel->exit_login();
  }
}

TEST_F(SignInExchange, AWebLoginThatCannotBeReadIsNamedAtSignIn) {
  // The account holds a saved web login of this machine.
  lq::requset_data::LocalRequest direct(lq::config::current());
  const std::string digest = Params::hash_str(server->demo_password());
  ojson in = direct.login(server->demo_username(), digest);
  ojson r = direct.get_user_data(server->demo_username(), in["token"]);
  ojson login = {{"name", "我的店"}, {"cookies", ojson::array()}, {"platform", "jingdongweb"},
                 {"mac_address", "AA:BB:CC:DD:EE:0A"}};
  ASSERT_EQ(direct.save_settings(server->demo_username(), r["datasets"], r["emosettings"], in["token"],
                                 r["goodssettings"], r["keywords"], r["settings_string"], digest, r["default_datasets"],
                                 r["replace_keywords"], r["xianyv_title_links"], ojson::array({login}))["code"],
            1);
  LoginFrame& f = open_login();
  proxy->breaks({Break::bad_login_name, "/getuserdata"});
  press(f.login_buttom);
  EXPECT_TRUE(params->logined);
  ASSERT_EQ(rec.messages("info").size(), 1u);
  const std::string said = rec.messages("info")[0];
  EXPECT_EQ(said.rfind("登录成功\n", 0), 0u) << said;
  EXPECT_NE(said.find("网页登录记录“我的店"), std::string::npos) << said;
  EXPECT_NE(said.find("已跳过"), std::string::npos) << said;
}

}  // namespace
}  // namespace apps_account_test::sign_in_exchange
