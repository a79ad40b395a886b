// The user panel, sign-in and sign-out against the stand-in service.
#include "apps/account/invited_people_frame.h"
#include "apps/account/login_frame.h"
#include "apps/account/logic.h"
#include "apps/account/qr_frame.h"
#include "apps/account/signed_in_windows.h"
#include "apps/account/user_frame.h"
#include "apps_account/gui_fixture.h"
#include "widgets/scrollable_text_frame.h"

namespace apps_account_test {
namespace {

// Registers the environment before the tests start, so the interpreter exists for the fixture
// tests and also for the plain TEST at the end. GoogleTest owns the object.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new GuiEnv);

using lq::apps::UserFrame;

// Holds one panel on the root window, wired to the fixture's Params and recorder. The panel has to
// go before either of them does.
class UserPanelTest : public AccountGuiTest {
 protected:
  UserFrame& make_panel() {
    // The new panel is built before the assignment destroys an old one. A test that needs an empty
    // root window resets `panel` first, as SignedInStateAndCaptions does.
    panel = std::make_unique<UserFrame>(lq::tk::root(), *params, rec.hooks());
    panel->widget.grid({"-row", 0, "-column", 0});
    return *panel;
  }
  void TearDown() override {
    // The panel refers to `*params`, which the base class is about to reset.
    panel.reset();
    AccountGuiTest::TearDown();
  }
  // Every widget the panel holds, counted through the tree.
  int widget_count() const {
    // A std::function because the lambda calls itself. Each call counts its own widget as 1, so
    // the panel's outer frame is in the total.
    std::function<int(const Widget&)> count = [&](const Widget& w) {
      int n = 1;
      for (auto& c : w.children()) n += count(c);
      return n;
    };
    return count(panel->widget);
  }
  std::unique_ptr<UserFrame> panel;
};

// The exit button is not placed but still has its caption: the buttons of both states exist, and
// the state decides which of them are put on the grid.
TEST_F(UserPanelTest, SignedOutStateShowsSignInAndSignUp) {
  UserFrame& p = make_panel();
  EXPECT_EQ(text_of(p.user_info_frame), "个人信息");
  EXPECT_EQ(text_of(p.notify_frame), "公告");
  EXPECT_EQ(text_of(p.username_lable), "请注册或者登录");
  EXPECT_TRUE(placed(p.login_button));
  EXPECT_TRUE(placed(p.signup_botton));
  EXPECT_FALSE(placed(p.exit_botton));
  EXPECT_EQ(grid_option(p.username_lable, "-columnspan"), "2");
  EXPECT_EQ(text_of(p.login_button), "登录");
  EXPECT_EQ(text_of(p.signup_botton), "注册");
  EXPECT_EQ(text_of(p.exit_botton), "   退出   ");
  EXPECT_EQ(text_of(p.invite_button), "代理与合作");
  // The notice box: the notice text, Params.notice_height lines, the width
  // of the display scale.
  EXPECT_EQ(p.notify_text->get_text(), params->notice.get());
  EXPECT_EQ(p.notify_text->text_widget.cget("-height"), "6");
  // The pixels in one inch of this display, worked out here again because the test machine's scale
  // is not known. 3 / 288 is 1 / 96, so 120 pixels give 125, and the cast cuts the fraction.
  double ppi = std::stod(lq::tk::App::get().call({"winfo", "fpixels", p.widget.path(), "1i"}));
  int scale = static_cast<int>(ppi * 3 / 288.0 * 100);
  EXPECT_EQ(p.scale_fator, scale);
  EXPECT_EQ(p.notify_text->text_widget.cget("-width"), std::to_string(lq::apps::account::notice_width(scale)));
  auto& app = lq::tk::App::get();
  EXPECT_EQ(app.call({"grid", "columnconfigure", p.user_info_frame.path(), 0, "-weight"}), "2");
  EXPECT_EQ(app.call({"grid", "columnconfigure", p.user_info_frame.path(), 1, "-weight"}), "0");
}

// Sets the account's values directly, without the service. They are set before make_panel because
// the panel reads them as it is built.
TEST_F(UserPanelTest, SignedInStateAndCaptions) {
  params->logined = true;
  params->local_account.set("13800000000");
  params->notice_height = 9;
  params->cooperation_url.set("https://example.invalid/coop");
  params->cooperation_name.set("合作伙伴计划");
  UserFrame& p = make_panel();
  EXPECT_EQ(text_of(p.username_lable), "账号：13800000000");
  EXPECT_TRUE(placed(p.exit_botton));
  EXPECT_FALSE(placed(p.login_button));
  EXPECT_FALSE(placed(p.signup_botton));
  EXPECT_EQ(grid_option(p.exit_botton, "-row"), "1");
  EXPECT_EQ(grid_option(p.exit_botton, "-column"), "1");
  EXPECT_EQ(p.notify_text->text_widget.cget("-height"), "9");
  EXPECT_EQ(text_of(p.invite_button), "合作伙伴计划");

  // Signed in without an account name; an address without a name.
  panel.reset();
  // Clears whatever is still on the root window, so the second panel is looked at alone.
  for (auto& w : lq::tk::root().children()) w.destroy();
  params->local_account.set("");
  params->cooperation_name.set("");
  UserFrame& q = make_panel();
  // An empty account name leaves the bare prefix. The blank button follows from the caption rule:
  // once there is an address, the name is used even if empty.
  EXPECT_EQ(text_of(q.username_lable), "账号：");
  EXPECT_EQ(text_of(q.invite_button), "");
}

TEST_F(UserPanelTest, SignOutRebuildsTheSignedOutStateAndStopsNothing) {
  sign_in_demo();
  ASSERT_FALSE(params->my_code.get().empty());
  // Gives the list a row, since a list that was empty from the start could not show that sign-out
  // clears it.
  params->invited_detail.set(ojson::array({{{"username", "13900000001"}}}));
  params->stop_flag = false;  // reception running
  UserFrame& p = make_panel();
  // A window of the account's data, registered by its opener, and one that
  // is not.
  Widget account_window = lq::tk::toplevel(lq::tk::root());
  // This call is the only difference between the two windows, so it must be what makes sign-out
  // close the first and leave the second.
  lq::apps::account::close_at_sign_out(account_window);
  Widget other_window = lq::tk::toplevel(lq::tk::root());
  // Counts below the panel only; the two windows above are children of the root and do not enter
  // the number.
  int signed_in_count = widget_count();
  press(p.exit_botton);
  EXPECT_FALSE(params->logined);
  EXPECT_EQ(params->local_account.get(), "");
  EXPECT_FALSE(params->stop_flag) << "reception stops by itself at its next check";
  EXPECT_TRUE(rec.boxes.empty());
  // The knowledge-base panel is rebuilt (empty while signed out), the
  // account's windows are closed, and what the cooperation window shows of
  // the account is forgotten; the saved sign-in stays for the next start.
  EXPECT_EQ(rec.pool_rebuilds, 1);
  EXPECT_FALSE(account_window.exists());
  EXPECT_TRUE(other_window.exists());
  EXPECT_EQ(params->my_code.get(), "");
  // Reset to an empty JSON text, not to null or zero.
  EXPECT_EQ(*params->earn_money.get(), ojson(""));
  EXPECT_TRUE(params->invited_detail.get()->empty());
  EXPECT_EQ(params->saved_username.get(), server->demo_username());
  EXPECT_EQ(params->saved_password.get(), Params::hash_str(server->demo_password()));
  EXPECT_TRUE(fs::exists(params->file_path));
  EXPECT_EQ(text_of(p.username_lable), "请注册或者登录");
  EXPECT_TRUE(placed(p.login_button));
  // Sign-out, then sign-in again: one set of widgets each time.
  EXPECT_EQ(widget_count(), signed_in_count);
  sign_in_demo();
  // sign_in_demo works on Params alone and bypasses the sign-in window, so the panel has to be
  // told to rebuild.
  p.rebuild_after_sign_in();
  EXPECT_EQ(widget_count(), signed_in_count);
  EXPECT_EQ(text_of(p.username_lable), "账号：" + server->demo_username());
  EXPECT_EQ(p.widget.children().size(), 2u);
}

// ---------------------------------------------------------------- sign-in

class SignInTest : public UserPanelTest {
 protected:
  // Opens the window the way the panel does and hands out the frame inside it. The reference
  // points into `panel`, so it must not be used once the panel is gone.
  lq::apps::LoginFrame& open() {
    make_panel();
    panel->open_login_window();
    return *panel->login_frame;
  }
};

// Fixes the order of a successful sign-in: user panel and knowledge-base panel rebuilt, main
// window given the focus, message shown, and the window closed only after the message.
TEST_F(SignInTest, SuccessRebuildsBothPanelsBeforeTheMessageThenCloses) {
  auto& f = open();
  // A copy of the handle, so the window can still be asked for after it has closed.
  Widget window = panel->login_window;
  EXPECT_EQ(title_of(window), "欢迎登录");
  EXPECT_EQ(window.winfo("parent"), ".");
  EXPECT_EQ(grab_holder(), window.path());
  EXPECT_EQ(f.psw_entry.cget("-show"), "*");

  type_into(f.username_entry, server->demo_username());
  type_into(f.psw_entry, server->demo_password());
  // Giving the password entry the focus leaves it as it was.
  for (int i = 0; i < 3; ++i)
    lq::tk::App::get().call({"event", "generate", f.psw_entry.path(), "<FocusIn>"});
  lq::tk::App::get().update();
  EXPECT_EQ(entry_text(f.psw_entry), server->demo_password());

  std::string label_at_box;
  bool window_at_box = false;
  // -1 can be no real count, so a box that never showed would fail the comparisons below.
  int rebuilds_at_box = -1, focus_at_box = -1;
  // Runs inside press(), at the moment the message shows, and notes the state of the windows
  // behind it.
  rec.on_box = [&](const Recorder::Box&) {
    label_at_box = text_of(panel->username_lable);
    window_at_box = window.exists();
    rebuilds_at_box = rec.pool_rebuilds;
    focus_at_box = rec.focus_calls;
  };
  press(f.login_buttom);

  ASSERT_EQ(rec.boxes.size(), 1u);
  EXPECT_EQ(rec.boxes[0].kind, "info");
  EXPECT_EQ(rec.boxes[0].title, "提示");
  EXPECT_EQ(rec.boxes[0].message, "登录成功");
  // The success message names no parent, unlike the refusals, which name the sign-in window.
  EXPECT_EQ(rec.boxes[0].parent, "");
  EXPECT_EQ(label_at_box, "账号：" + server->demo_username());
  EXPECT_EQ(rebuilds_at_box, 1);
  EXPECT_EQ(focus_at_box, 1);
  EXPECT_TRUE(window_at_box);
  EXPECT_FALSE(window.exists());
  // The knowledge-base panel was rebuilt from the signed-in user's data.
  EXPECT_EQ(rec.pool_names, std::vector<std::string>{"演示店铺知识库"});
  EXPECT_TRUE(params->logined);
  EXPECT_TRUE(placed(panel->exit_botton));

  // Only the digest of the password left the window.
  std::string digest = Params::hash_str(server->demo_password());
  EXPECT_EQ(params->saved_password.get(), digest);
  auto logins = requests_to("/login");
  // Exactly one request, so the two body checks below cover everything sent to this path.
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_NE(logins[0].body.find(digest), std::string::npos);
  EXPECT_EQ(logins[0].body.find(server->demo_password()), std::string::npos);
  // Reads every regular file below the test's folders, where HOME and XDG_DATA_HOME point for this
  // test.
  EXPECT_TRUE(files_holding(server->demo_password()).empty());
}

// A refusal must leave everything ready for another try: the window open and holding the grab, the
// typed text in place, and neither panel rebuilt. The second half signs in from that same window.
TEST_F(SignInTest, WrongPasswordKeepsTheWindowForASecondTry) {
  auto& f = open();
  Widget window = panel->login_window;
  type_into(f.username_entry, server->demo_username());
  type_into(f.psw_entry, "not-the-password");
  press(f.login_buttom);
  ASSERT_EQ(rec.boxes.size(), 1u);
  EXPECT_EQ(rec.boxes[0].kind, "error");
  EXPECT_EQ(rec.boxes[0].message, "账号或密码错误");
  EXPECT_EQ(rec.boxes[0].parent, window.path());
  EXPECT_TRUE(window.exists());
  EXPECT_EQ(grab_holder(), window.path());
  EXPECT_EQ(entry_text(f.psw_entry), "not-the-password");
  EXPECT_FALSE(params->logined);
  EXPECT_EQ(rec.pool_rebuilds, 0);
  EXPECT_EQ(text_of(panel->username_lable), "请注册或者登录");

  type_into(f.psw_entry, server->demo_password());
  press(f.login_buttom);
  EXPECT_EQ(rec.messages().back(), "登录成功");
  EXPECT_FALSE(window.exists());
  EXPECT_TRUE(params->logined);
  EXPECT_EQ(rec.pool_rebuilds, 1);
}

TEST_F(SignInTest, FailuresAreReportedOverTheWindow) {
  struct Case {
    lq::standin::Fault fault;
    std::string message;
  } cases[] = {
      {lq::standin::Fault::down, "网络请求失败"},
      {lq::standin::Fault::non_json, "网络请求失败"},
      // A reply without an account record.
      {lq::standin::Fault::missing_keys, "登录失败请重试"},
  };
  // One window serves all the cases, so each failure also shows that the one before left the
  // window usable.
  auto& f = open();
  type_into(f.username_entry, server->demo_username());
  type_into(f.psw_entry, server->demo_password());
  for (const auto& c : cases) {
    lq::standin::FaultSpec spec;
    spec.fault = c.fault;
    server->set_fault("/login", spec);
    // Emptied for each case, so that a count of 1 means one message for this press.
    rec.boxes.clear();
    press(f.login_buttom);
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].kind, "error");
    EXPECT_EQ(rec.boxes[0].message, c.message);
    EXPECT_EQ(rec.boxes[0].parent, panel->login_window.path());
    EXPECT_TRUE(panel->login_window.exists());
    EXPECT_FALSE(params->logined);
  }
  // Without this the last fault would also break the final sign-in, which shows that the window
  // recovers.
  server->clear_faults();
  press(f.login_buttom);
  EXPECT_TRUE(params->logined);
}

TEST_F(SignInTest, EntriesAreSentAsTyped) {
  auto& f = open();
  // Spaces around the number stay; an empty password is sent as the digest
  // of the empty text.
  type_into(f.username_entry, " " + server->demo_username() + " ");
  press(f.login_buttom);
  // The saved name holds both spaces, so nothing on the way from the entry to Params trims it.
  EXPECT_EQ(params->saved_username.get(), " " + server->demo_username() + " ");
  auto logins = requests_to("/login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_NE(logins[0].body.find(Params::hash_str("")), std::string::npos);
  EXPECT_EQ(rec.boxes.size(), 1u);

  // No phone number: no request, a message of its own.
  rec.boxes.clear();
  // Drops the request of the first press; the list can then be empty only if the second press sent
  // nothing.
  server->clear_requests();
  type_into(f.username_entry, "");
  press(f.login_buttom);
  EXPECT_TRUE(requests_to("/login").empty());
  ASSERT_EQ(rec.boxes.size(), 1u);
  EXPECT_EQ(rec.boxes[0].message, "请输入手机号码");
}

// With the main window at 100,50 and 640x480 in size, a 301x201 window goes to x = 100 + 320 - 150
// = 270 and y = 50 + 240 - 100 = 190. The odd sizes show that the halves are cut to whole pixels.
TEST_F(SignInTest, CentringKeepsTheSizeAndMovesTheCentreOverTheMainWindow) {
  make_panel();
  auto& app = lq::tk::App::get();
  lq::tk::wm_set_geometry(lq::tk::root(), "640x480+100+50");
  // Lets Tk apply the new geometry; until pending events have run, position and size may still be
  // the old ones.
  app.update();
  Widget top = lq::tk::toplevel(lq::tk::root(), {"-width", 301, "-height", 201});
  app.update();
  panel->center_child_window(top);
  app.update();
  Widget main = lq::tk::root();
  // Read back rather than assumed, since a window manager may put the window somewhere other than
  // asked.
  int mx = main.winfo_int("x"), my = main.winfo_int("y");
  int mw = main.winfo_int("width"), mh = main.winfo_int("height");
  EXPECT_EQ(lq::tk::wm_geometry(top), "301x201+" + std::to_string(mx + mw / 2 - 150) + "+" +
                                          std::to_string(my + mh / 2 - 100));
}

// ---------------------------------------------------------------- agency and cooperation

using CooperationTest = UserPanelTest;

// With an address set, the button goes to the browser and opens no window of its own, signed in or
// not.
TEST_F(CooperationTest, AnOutsidePageOpensInTheBrowserOnlyForWebAddresses) {
  params->cooperation_url.set("https://example.invalid/coop");
  params->cooperation_name.set("合作伙伴计划");
  UserFrame& p = make_panel();
  press(p.invite_button);
  EXPECT_EQ(rec.urls, std::vector<std::string>{"https://example.invalid/coop"});
  EXPECT_TRUE(windows_titled("代理与合作").empty());
  EXPECT_EQ(grab_holder(), "");

  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "cmd.exe /c calc", "http://a b"}) {
    params->cooperation_url.set(bad);
    press(p.invite_button);
  }
  // Still the single address from the first press; the four others added nothing.
  EXPECT_EQ(rec.urls.size(), 1u);
  EXPECT_TRUE(windows_titled("代理与合作").empty());
}

// The window shows the account's invitation code, commission and invited
// users: signed out the button answers and opens nothing. Signed in, an
// empty programme text leaves the box blank at its full size, and the
// window and the windows opened from it close at sign-out.
TEST_F(CooperationTest, SignedOutTheButtonAnswersAndSignOutClosesTheWindows) {
  UserFrame& p = make_panel();
  press(p.invite_button);
  EXPECT_EQ(rec.messages(), std::vector<std::string>{"请登录后操作"});
  EXPECT_TRUE(windows_titled("代理与合作").empty());
  EXPECT_EQ(grab_holder(), "");

  sign_in_demo();
  params->cooperation_notify.set("");
  press(p.invite_button);
  auto wins = windows_titled("代理与合作");
  ASSERT_EQ(wins.size(), 1u);
  EXPECT_EQ(grab_holder(), wins[0].path());
  // "end-1c" leaves out the newline that a Tk text widget keeps at its end, so an empty box reads
  // as an empty text.
  EXPECT_EQ(p.invite_notion_lable.call({"get", "1.0", "end-1c"}), "");
  EXPECT_EQ(p.invite_notion_lable.cget("-width"), "29");
  EXPECT_EQ(p.invite_notion_lable.cget("-height"), "6");
  press(p.invited_people_list_button);
  auto people = windows_titled("已邀请人员信息");
  ASSERT_EQ(people.size(), 1u);
  // The list hangs from the root window, not from the cooperation window, so closing that one
  // would not take the list along by itself.
  EXPECT_EQ(people[0].winfo("parent"), ".");
  EXPECT_EQ(text_of(p.invited_people_frame->order_title), "序号");
  EXPECT_EQ(text_of(p.invited_people_frame->emo_title), "用户名");
  EXPECT_EQ(text_of(p.invited_people_frame->trans_to_title), "注册时间");
  EXPECT_EQ(text_of(p.invited_people_frame->notion_title), "累计消费金额");
  press(p.invited_earn_money_button);
  ASSERT_EQ(windows_titled("申请提现").size(), 1u);

  press(p.exit_botton);
  for (const char* title : {"代理与合作", "已邀请人员信息", "申请提现"}) EXPECT_TRUE(windows_titled(title).empty()) << title;
}

TEST_F(CooperationTest, CodeCopyAndWithdrawal) {
  sign_in_demo();
  params->cooperation_notify.set("邀请好友注册，好友消费您得佣金。");
  // A JSON number here; the caption must show it as 12.5 without further formatting.
  params->earn_money.set(ojson(12.5));
  UserFrame& p = make_panel();
  press(p.invite_button);
  std::string code = params->my_code.get();
  ASSERT_FALSE(code.empty());
  EXPECT_EQ(text_of(p.invite_code_lable), "我的邀请码：" + code);
  EXPECT_EQ(text_of(p.invited_earn_money), "可提现金额：12.5");
  EXPECT_EQ(p.invite_notion_lable.call({"get", "1.0", "end-1c"}), "邀请好友注册，好友消费您得佣金。");
  // Disabled keeps the user from editing the text while the program can still read it.
  EXPECT_EQ(p.invite_notion_lable.cget("-state"), "disabled");
  press(p.invite_coppy_button);
  // The clipboard gets the bare code, without the caption that the label puts before it.
  EXPECT_EQ(rec.clips, std::vector<std::string>{code});

  press(p.invited_earn_money_button);
  auto wins = windows_titled("申请提现");
  ASSERT_EQ(wins.size(), 1u);
  EXPECT_EQ(grab_holder(), wins[0].path());
  // The frame's shown caption is replaced after it is built, while its `text` member keeps the
  // default. That is why the two checks expect different words.
  EXPECT_EQ(text_of(p.get_money_frame->widget), "微信扫码添加好友获取提现");
  EXPECT_EQ(p.get_money_frame->link, params->wechat_url.get());
  EXPECT_EQ(p.get_money_frame->text, "微信扫码添加好友进入答疑交流群");
}

// Needs no fixture: the interpreter comes from the environment, and the recorder is left out so
// that the real clipboard hook runs.
TEST(CopyCode, DefaultHookReplacesTheClipboardText) {
  auto& app = lq::tk::App::get();
  app.call({"clipboard", "clear"});
  // Old text to replace: a hook that only appended would leave "旧内容654321".
  app.call({"clipboard", "append", "旧内容"});
  // An empty set of hooks goes in, so the copy function called next is the default one.
  auto hooks = lq::apps::account::with_defaults({});
  hooks.copy_to_clipboard("654321");
  EXPECT_EQ(app.call({"clipboard", "get"}), "654321");
}

}  // namespace
}  // namespace apps_account_test
