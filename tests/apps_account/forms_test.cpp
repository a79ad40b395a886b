// Sign-up and password reset against the stand-in service: SMS codes, the
// resend countdown, the form checks and what a success does.
#include "apps/account/forget_frame.h"
#include "apps/account/invited_people_frame.h"
#include "apps/account/login_frame.h"
#include "apps/account/logic.h"
#include "apps/account/qr_frame.h"
#include "apps/account/signup_frame.h"
#include "apps/account/user_frame.h"
#include "apps_account/gui_fixture.h"

namespace apps_account_test {
namespace {

using lq::apps::ForgetFrame;
using lq::apps::SignUpFrame;
using lq::apps::UserFrame;
namespace account = lq::apps::account;

class FormsTest : public AccountGuiTest {
 protected:
  // Builds the panel with the recorder's default hooks. Assigning to panel destroys an earlier
  // one, so references taken from it must not be used afterwards.
  UserFrame& make_panel() {
    panel = std::make_unique<UserFrame>(lq::tk::root(), *params, rec.hooks());
    panel->widget.grid({"-row", 0, "-column", 0});
    return *panel;
  }
  void TearDown() override {
    // The panel was built on the root window, params and the recorder's hooks, so it goes first,
    // while the base fixture still has them.
    panel.reset();
    AccountGuiTest::TearDown();
  }
  SignUpFrame& open_signup() {
    make_panel();
    panel->open_signup_window();
    return *panel->signup_frame;
  }
  // The invitation code of the demo account.
  std::string demo_code() {
    // Logs in through a request object of its own instead of the panel, which therefore still asks
    // the user to register or sign in. The service is given the password's digest, as the forms
    // do.
    lq::requset_data::LocalRequest req(deploy);
    auto r = req.login(server->demo_username(), Params::hash_str(server->demo_password()));
    return r["insert_user"]["my_code"].get<std::string>();
  }
  std::unique_ptr<UserFrame> panel;
};

// Follows one account from the SMS code through sign-up to the inviter's table. The steps build on
// each other: the invitation code is fetched before the form opens, and the SMS code must be
// requested before it can be read back from the server.
TEST_F(FormsTest, SignUpWithTheSmsCodeSignsTheNewUserIn) {
  std::string inviter = demo_code();
  auto& f = open_signup();
  // Kept as a handle of its own, so that the window can still be asked whether it exists once
  // sign-up has closed it.
  Widget window = panel->signup_window;
  EXPECT_EQ(title_of(window), "欢迎注册");
  EXPECT_EQ(grab_holder(), window.path());
  EXPECT_EQ(f.psw_entry.cget("-show"), "*");
  EXPECT_EQ(f.psw_a_entry.cget("-show"), "*");
  EXPECT_EQ(text_of(f.send_btm), "发送验证码");

  const std::string phone = "13912340001", pw = "n3w-Secret!";
  type_into(f.username_entry, phone);
  press(f.send_btm);
  EXPECT_TRUE(rec.boxes.empty()) << "the countdown is the only confirmation";
  EXPECT_EQ(text_of(f.send_btm), "59s后重试");
  EXPECT_EQ(f.send_btm.cget("-state"), "disabled");
  // For a sign-up the number appears twice in the body, as username and as target, and the type
  // appears as both sms_type and params.
  auto sms = requests_to("/sendsms");
  ASSERT_EQ(sms.size(), 1u);
  for (const char* field : {"username=13912340001", "sms_type=signup", "params=signup", "target=13912340001"})
    EXPECT_NE(sms[0].body.find(field), std::string::npos) << field;

  std::string code = server->last_sms_code(phone);
  ASSERT_FALSE(code.empty());
  type_into(f.code_entry, code);
  type_into(f.psw_entry, pw);
  type_into(f.psw_a_entry, pw);
  type_into(f.from_code_entry, inviter);

  std::string label_at_box;
  // Starting at -1, a value no counter should have, the checks below fail if the box never came
  // up.
  int rebuilds_at_box = -1, focus_at_box = -1;
  // Takes a snapshot while the box is being shown. After the press has returned, only the final
  // state is left, and the order of message and rebuild could no longer be told.
  rec.on_box = [&](const Recorder::Box&) {
    label_at_box = text_of(panel->username_lable);
    rebuilds_at_box = rec.pool_rebuilds;
    focus_at_box = rec.focus_calls;
  };
  press(f.login_buttom);
  ASSERT_EQ(rec.boxes.size(), 1u);
  EXPECT_EQ(rec.boxes[0].message, "注册成功");
  EXPECT_EQ(rec.boxes[0].kind, "info");
  // A success box has no parent, unlike the boxes of failed checks, which name the sign-up window.
  EXPECT_EQ(rec.boxes[0].parent, "");
  // The message comes first, the panels are rebuilt after it.
  EXPECT_EQ(focus_at_box, 1);
  EXPECT_EQ(rebuilds_at_box, 0);
  EXPECT_EQ(label_at_box, "请注册或者登录");
  EXPECT_EQ(rec.pool_rebuilds, 1);
  EXPECT_EQ(text_of(panel->username_lable), "账号：" + phone);
  EXPECT_FALSE(window.exists());
  EXPECT_TRUE(params->logined);
  EXPECT_EQ(params->local_account.get(), phone);
  // What is kept for later sign-ins is the digest, the same form in which the password is sent.
  EXPECT_EQ(params->saved_password.get(), Params::hash_str(pw));
  auto reg = requests_to("/register");
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg[0].body.find(pw), std::string::npos) << "only the digest leaves the window";
  EXPECT_TRUE(files_holding(pw).empty());

  // The inviter sees the new user in the invited users window.
  panel->exit_login();
  // This sign-in does not go through the panel's own window, so the panel has to be told to
  // rebuild before the cooperation window is opened.
  sign_in_demo();
  panel->rebuild_after_sign_in();
  panel->open_cooperation_window();
  press(panel->invited_people_list_button);
  auto& table = *panel->invited_people_frame;
  ASSERT_EQ(table.names.size(), 1u);
  EXPECT_EQ(text_of(table.orders[0]), "1");
  // The last four digits are masked: 13912340001 becomes 1391234 followed by four stars.
  EXPECT_EQ(entry_text(table.names[0]), "1391234****");
  EXPECT_EQ(entry_text(table.times[0]).size(), 10u);
  EXPECT_EQ(table.names[0].cget("-state"), "disabled");
  EXPECT_FALSE(entry_text(table.moneys[0]).empty());
  EXPECT_EQ(grid_option(table.names[0], "-row"), "1");
}

TEST_F(FormsTest, SignUpFormChecksInOrderAndSendsNothingOnFailure) {
  // The rows fix the order of the checks: passwords, then number, then code. The first row breaks
  // all three and must report the passwords. The second has a bad number and a six-digit code,
  // also invalid, and must report the number.
  struct Case {
    std::string phone, code, pw, pw_a, message;
  } cases[] = {
      {"bad", "12", "abc", "abC", account::kPasswordsDiffer},  // letter case counts, reported first
      {"12912345678", "123456", "x", "x", account::kBadNumber},
      {" 13912345678", "123456", "x", "x", account::kBadNumber},
      {"13912345678", "12345", "x", "x", account::kBadCode},
      {"13912345678", "12a456", "x", "x", account::kBadCode},
      {"13912345678", "1234567", "", "", account::kBadCode},  // two empty passwords are equal
  };
  auto& f = open_signup();
  for (const auto& c : cases) {
    // Emptied for each row, so that the count of one below means exactly one message per press,
    // even when a form has several faults.
    rec.boxes.clear();
    type_into(f.username_entry, c.phone);
    type_into(f.code_entry, c.code);
    type_into(f.psw_entry, c.pw);
    type_into(f.psw_a_entry, c.pw_a);
    press(f.login_buttom);
    ASSERT_EQ(rec.boxes.size(), 1u) << c.message;
    EXPECT_EQ(rec.boxes[0].message, c.message);
    EXPECT_EQ(rec.boxes[0].kind, "info");
    EXPECT_EQ(rec.boxes[0].title, "提示");
    EXPECT_EQ(rec.boxes[0].parent, panel->signup_window.path());
    // A failed check leaves the form filled in. The next row types over it in the same window.
    EXPECT_EQ(entry_text(f.username_entry), c.phone);
  }
  EXPECT_TRUE(requests_to("/register").empty());
  EXPECT_FALSE(params->logined);
}

TEST_F(FormsTest, CodesHaveFourDigits) {
  auto& f = open_signup();
  // Exactly four digits pass; both a longer and a shorter run are refused. The code rows of the
  // table above therefore fail on length, whatever characters they hold.
  EXPECT_TRUE(f.check_code("1234"));
  EXPECT_FALSE(f.check_code("123456"));
  EXPECT_FALSE(f.check_code("123"));
}

TEST_F(FormsTest, SendingTheCodeLooksAtTheNumberAlone) {
  auto& f = open_signup();
  // Ten digits, one short of a mobile number. The code is invalid as well, yet only the number may
  // be reported, since nobody has a code before asking for one.
  type_into(f.username_entry, "1391234567");
  type_into(f.code_entry, "x");
  press(f.send_btm);
  EXPECT_EQ(rec.messages(), std::vector<std::string>{account::kBadNumber});
  EXPECT_TRUE(requests_to("/sendsms").empty());

  // Refused by the service: its message, the button as it was.
  rec.boxes.clear();
  // The demo account is already registered, so the number passes the form's own check and the
  // refusal comes from the service.
  type_into(f.username_entry, server->demo_username());
  press(f.send_btm);
  EXPECT_EQ(rec.messages(), std::vector<std::string>{"该手机号已注册，请直接登录"});
  EXPECT_EQ(rec.boxes[0].parent, panel->signup_window.path());
  EXPECT_EQ(text_of(f.send_btm), "发送验证码");
  EXPECT_NE(f.send_btm.cget("-state"), "disabled");

  // Service down.
  rec.boxes.clear();
  lq::standin::FaultSpec down;
  down.fault = lq::standin::Fault::down;
  server->set_fault("/sendsms", down);
  // A well-formed number that is not the demo account's, so the only thing left to fail is the
  // connection. The countdown must not start, or the user would have to wait before trying again.
  type_into(f.username_entry, "13912340002");
  press(f.send_btm);
  EXPECT_EQ(rec.messages(), std::vector<std::string>{"网络请求失败"});
  EXPECT_EQ(text_of(f.send_btm), "发送验证码");
}

TEST_F(FormsTest, RefusedSignUpKeepsTheWindow) {
  auto& f = open_signup();
  type_into(f.username_entry, "13912340003");
  press(f.send_btm);
  // Picks a code that is sure to be wrong: 0000, or 1111 if 0000 happens to be the one that was
  // sent.
  type_into(f.code_entry, "0000" == server->last_sms_code("13912340003") ? "1111" : "0000");
  type_into(f.psw_entry, "pw");
  type_into(f.psw_a_entry, "pw");
  press(f.login_buttom);
  EXPECT_EQ(rec.messages(), std::vector<std::string>{"验证码错误或已过期"});
  EXPECT_TRUE(panel->signup_window.exists());
  EXPECT_EQ(entry_text(f.psw_entry), "pw");
  EXPECT_FALSE(params->logined);
  EXPECT_EQ(rec.pool_rebuilds, 0);

  lq::standin::FaultSpec down;
  down.fault = lq::standin::Fault::down;
  server->set_fault("/register", down);
  rec.boxes.clear();
  // Now the code is the right one, so the failure can only come from the service being down.
  type_into(f.code_entry, server->last_sms_code("13912340003"));
  press(f.login_buttom);
  EXPECT_EQ(rec.messages(), std::vector<std::string>{"网络请求失败"});
  EXPECT_TRUE(panel->signup_window.exists());
}

TEST_F(FormsTest, CountdownStepsFrom59ToResend) {
  auto& f = open_signup();
  type_into(f.username_entry, "13912340004");
  press(f.send_btm);
  EXPECT_EQ(text_of(f.send_btm), "59s后重试");
  // The press itself has already taken the first step, from 60 to 59. Stepping by hand 58 times
  // gives 59 - 58 = 1, still disabled; the one further step below enables the button and changes
  // its label.
  for (int i = 0; i < 58; ++i) f.change_button();
  EXPECT_EQ(text_of(f.send_btm), "1s后重试");
  EXPECT_EQ(f.send_btm.cget("-state"), "disabled");
  // Tk ignores invoke on a disabled button and returns an empty string, so the number of SMS
  // requests stays at one.
  EXPECT_EQ(f.send_btm.call({"invoke"}), "");  // a disabled button does nothing
  EXPECT_EQ(requests_to("/sendsms").size(), 1u);
  f.change_button();
  EXPECT_EQ(text_of(f.send_btm), "重发验证码");
  EXPECT_NE(f.send_btm.cget("-state"), "disabled");
  // Sending again counts from 60 once more.
  press(f.send_btm);
  EXPECT_EQ(requests_to("/sendsms").size(), 2u);
  EXPECT_EQ(text_of(f.send_btm), "59s后重试");
}

TEST_F(FormsTest, CountdownRunsOnTheWindowTimerAndEndsWithTheWindow) {
  auto hooks = rec.hooks();
  // One millisecond a tick lets the whole countdown run within the test. The interval has to be
  // set before the panel is built from these hooks, which is why make_panel is not used here.
  hooks.countdown_tick_ms = 1;
  panel = std::make_unique<UserFrame>(lq::tk::root(), *params, hooks);
  panel->open_signup_window();
  // The frame belongs to the panel, not to the Tk window, so its counter can still be read after
  // the window is destroyed. Once the window is reopened, the frame is fetched from the panel
  // again.
  auto* f = panel->signup_frame.get();
  type_into(f->username_entry, "13912340005");
  press(f->send_btm);
  // Tk timers fire only while events are processed, so the loop is pumped until the last tick has
  // relabelled the button.
  EXPECT_TRUE(pump_until([&] { return text_of(f->send_btm) == "重发验证码"; }));
  EXPECT_NE(f->send_btm.cget("-state"), "disabled");

  // Closing the window while it counts ends the countdown quietly.
  press(f->send_btm);
  panel->signup_window.destroy();
  // Read before any events are pumped, so a tick that outlived the window would show up as a
  // change.
  int counts_at_close = f->counts;
  // At one millisecond a tick, 200 ms leaves room for many ticks if the timer were still running.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  pump_until([&] { return std::chrono::steady_clock::now() > end; });
  EXPECT_EQ(f->counts, counts_at_close);  // no tick after the window went

  // Reopened, the button starts afresh.
  panel->open_signup_window();
  EXPECT_EQ(text_of(panel->signup_frame->send_btm), "发送验证码");
}

TEST_F(FormsTest, ContactCodeInPlaceOfSignUpForTheContactAgent) {
  // With an empty contact agent the next line would merely set an empty agent, and the case would
  // prove nothing.
  ASSERT_FALSE(params->contact_link_agent.empty());
  params->agent.set(params->contact_link_agent);
  make_panel();
  press(panel->signup_botton);
  EXPECT_TRUE(windows_titled("欢迎注册").empty());
  EXPECT_FALSE(panel->signup_frame);
  auto wins = windows_titled("注册账号");
  ASSERT_EQ(wins.size(), 1u);
  EXPECT_EQ(grab_holder(), wins[0].path());
  EXPECT_EQ(text_of(panel->contact_frame->widget), "微信扫码添加好友获取账号");
  EXPECT_EQ(panel->contact_frame->link, params->wechat_url.get());
  EXPECT_EQ(grid_option(panel->contact_frame->widget, "-padx"), "20");
}

// ---------------------------------------------------------------- password reset

class ResetTest : public FormsTest {
 protected:
  // Opens the sign-in window, from which the reset window is reached. The returned frame belongs
  // to the panel.
  lq::apps::LoginFrame& open_login() {
    make_panel();
    panel->open_login_window();
    return *panel->login_frame;
  }
};

TEST_F(ResetTest, ResetWithTheSmsCodeThenSignInWithTheNewPassword) {
  auto& login = open_login();
  press(login.forget_buttom);
  Widget window = login.forget_window;
  ASSERT_TRUE(window.exists());
  EXPECT_EQ(title_of(window), "重置密码");
  EXPECT_EQ(window.winfo("parent"), panel->login_window.path());
  EXPECT_EQ(grab_holder(), window.path());
  ForgetFrame& f = *login.forget_frame;
  EXPECT_EQ(f.psw_entry.cget("-show"), "*");
  EXPECT_EQ(f.psw_a_entry.cget("-show"), "*");

  // A reset needs an existing account, so it uses the demo number, the very one sign-up refuses.
  const std::string phone = server->demo_username(), pw = "brand-new-pw";
  type_into(f.username_entry, phone);
  press(f.send_btm);
  EXPECT_TRUE(rec.boxes.empty());
  EXPECT_EQ(text_of(f.send_btm), "59s后重试");
  auto sms = requests_to("/sendsms");
  ASSERT_EQ(sms.size(), 1u);
  EXPECT_NE(sms[0].body.find("sms_type=forget"), std::string::npos);
  EXPECT_NE(sms[0].body.find("params=forget"), std::string::npos);

  type_into(f.code_entry, server->last_sms_code(phone));
  type_into(f.psw_entry, pw);
  type_into(f.psw_a_entry, pw);
  bool window_at_box = false;
  // Records whether the reset window is still open when the message appears; it must close only
  // afterwards, leaving the sign-in window for the new password.
  rec.on_box = [&](const Recorder::Box&) { window_at_box = window.exists(); };
  press(f.login_buttom);
  ASSERT_EQ(rec.boxes.size(), 1u);
  EXPECT_EQ(rec.boxes[0].message, "重置成功请使用新密码登录");
  EXPECT_EQ(rec.boxes[0].kind, "info");
  EXPECT_EQ(rec.boxes[0].parent, "");
  EXPECT_EQ(rec.focus_calls, 1);
  EXPECT_TRUE(window_at_box);
  EXPECT_FALSE(window.exists());
  EXPECT_TRUE(panel->login_window.exists());
  EXPECT_FALSE(params->logined) << "a reset signs nobody in";
  auto resets = requests_to("/resetpassword");
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_NE(resets[0].body.find(Params::hash_str(pw)), std::string::npos);
  EXPECT_EQ(resets[0].body.find(pw + "&"), std::string::npos);

  // The old password no longer works, the new one does.
  rec.on_box = nullptr;
  rec.boxes.clear();
  type_into(login.username_entry, phone);
  type_into(login.psw_entry, server->demo_password());
  press(login.login_buttom);
  EXPECT_EQ(rec.messages(), std::vector<std::string>{"账号或密码错误"});
  type_into(login.psw_entry, pw);
  press(login.login_buttom);
  // The boxes were not cleared after the refused attempt, so the newest message is the one to look
  // at.
  EXPECT_EQ(rec.messages().back(), "登录成功");
  EXPECT_TRUE(params->logined);
  EXPECT_FALSE(panel->login_window.exists());
}

TEST_F(ResetTest, RefusedResetKeepsEntriesAndCountdown) {
  auto& login = open_login();
  login.forget_psw();
  ForgetFrame& f = *login.forget_frame;
  type_into(f.username_entry, server->demo_username());
  press(f.send_btm);
  std::string code = server->last_sms_code(server->demo_username());
  type_into(f.code_entry, code == "0000" ? "1111" : "0000");
  type_into(f.psw_entry, "abc");
  type_into(f.psw_a_entry, "abc");
  press(f.login_buttom);
  EXPECT_EQ(rec.messages(), std::vector<std::string>{"验证码错误或已过期"});
  EXPECT_EQ(rec.boxes[0].parent, login.forget_window.path());
  EXPECT_TRUE(login.forget_window.exists());
  EXPECT_EQ(entry_text(f.psw_entry), "abc");
  // A refused reset neither stops nor restarts the countdown begun by sending the code.
  EXPECT_EQ(text_of(f.send_btm), "59s后重试");

  // Passwords that differ: that message alone, nothing sent.
  rec.boxes.clear();
  // The wrong code above did reach the service, so its request has to be dropped before checking
  // that nothing is sent.
  server->clear_requests();
  type_into(f.username_entry, "bad");
  // The first password entry still holds abc, so the two now differ. The number is bad too, but
  // the passwords are checked first.
  type_into(f.psw_a_entry, "abcd");
  press(f.login_buttom);
  EXPECT_EQ(rec.messages(), std::vector<std::string>{account::kPasswordsDiffer});
  EXPECT_TRUE(requests_to("/resetpassword").empty());

  // The service's own refusal is shown as it came.
  rec.boxes.clear();
  lq::standin::FaultSpec busy;
  busy.fault = lq::standin::Fault::refuse;
  busy.code = 3;
  busy.msg = "操作过于频繁，请稍后再试";
  server->set_fault("/resetpassword", busy);
  // Number, passwords and code are all made valid again, so the form lets the request through and
  // the refusal comes from the fault set above.
  type_into(f.username_entry, server->demo_username());
  type_into(f.psw_a_entry, "abc");
  type_into(f.code_entry, code);
  press(f.login_buttom);
  EXPECT_EQ(rec.messages(), std::vector<std::string>{"操作过于频繁，请稍后再试"});
  EXPECT_TRUE(login.forget_window.exists());
}

TEST_F(ResetTest, ServiceDownWhenSending) {
  auto& login = open_login();
  login.forget_psw();
  ForgetFrame& f = *login.forget_frame;
  lq::standin::FaultSpec down;
  down.fault = lq::standin::Fault::down;
  server->set_fault("/sendsms", down);
  type_into(f.username_entry, server->demo_username());
  press(f.send_btm);
  EXPECT_EQ(rec.messages(), std::vector<std::string>{"网络请求失败"});
  EXPECT_EQ(rec.boxes[0].parent, login.forget_window.path());
  EXPECT_EQ(text_of(f.send_btm), "发送验证码");
  // No code went out, so the button stays usable for another try.
  EXPECT_NE(f.send_btm.cget("-state"), "disabled");
}

TEST_F(ResetTest, CentredOverTheMainWindowNotOverTheSignInWindow) {
  auto& app = lq::tk::App::get();
  lq::tk::wm_set_geometry(lq::tk::root(), "800x600+40+30");
  app.update();
  auto& login = open_login();
  // Moves the sign-in window well away from the main window's centre, so that centring over the
  // wrong one gives a different position.
  lq::tk::wm_set_geometry(panel->login_window, "+600+400");
  app.update();
  Widget top = lq::tk::toplevel(panel->login_window, {"-width", 200, "-height", 100});
  login.center_child_window(top);
  app.update();
  Widget main = lq::tk::root();
  // Half of the 200x100 child is taken off the main window's centre. With the main window at
  // +40+30 and 800x600, that is 40 + 400 - 100 = 340 and 30 + 300 - 50 = 280. The position is read
  // back because a window manager may not place the window exactly as asked.
  int x = main.winfo_int("x") + main.winfo_int("width") / 2 - 100;
  int y = main.winfo_int("y") + main.winfo_int("height") / 2 - 50;
  EXPECT_EQ(lq::tk::wm_geometry(top), "200x100+" + std::to_string(x) + "+" + std::to_string(y));
}

}  // namespace
}  // namespace apps_account_test
