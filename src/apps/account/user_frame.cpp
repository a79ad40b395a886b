/*
 * Runs the user panel and the account windows opened from it. creat_weights makes the widgets from
 * the current Params and pack_weights places those that fit the sign-in state; a change of state
 * is shown by clearing the panel and building it again, not by updating it in place. Sign-in and
 * sign-up report back through rebuild_after_sign_in, while exit_login does the same after signing
 * out and closing the account's windows. The window openers follow one pattern: new top-level
 * window, content, centring, grab.
 */
#include "apps/account/user_frame.h"

#include <nlohmann/json.hpp>

#include "apps/account/invited_people_frame.h"
#include "apps/account/login_frame.h"
#include "apps/account/logic.h"
#include "apps/account/qr_frame.h"
#include "apps/account/signed_in_windows.h"
#include "apps/account/signup_frame.h"
#include "params/params.h"
#include "tk/styles.h"
#include "tools/text.h"
#include "widgets/scrollable_text_frame.h"
#include "widgets/tip_top.h"

namespace lq::apps {

UserFrame::UserFrame(const tk::Widget& master_, Params& params_, account::AccountHooks hooks,
                     const tk::Args& options)
    : master(master_), params(params_), hooks_(account::with_defaults(std::move(hooks))) {
  widget = tk::make("ttk::frame", master, options);
  creat_weights();
}

UserFrame::~UserFrame() {
  if (!tk::App::exists()) return;
  // These windows are children of the main window, not of the panel's frame, so they would outlive
  // it with button commands that point to a destroyed panel. The user may have closed some
  // already, hence the test.
  for (const tk::Widget* w : {&login_window, &signup_window, &contact_window, &cooperation_window,
                              &get_money_window, &invited_people_window})
    if (!w->empty() && w->exists()) w->destroy();
}

void UserFrame::clear_frame(const tk::Widget& target_frame) {
  // Destroying a direct child takes its own descendants with it, so one level is enough.
  for (auto& w : target_frame.children()) w.destroy();
}

void UserFrame::creat_weights() {
  // The widgets of both sign-in states are made here, but Tk shows a widget only once it is
  // placed, so those that pack_weights leaves out stay invisible.
  user_info_frame = tk::make("ttk::labelframe", widget, {"-text", "个人信息"});

  exit_botton = tk::make("ttk::button", user_info_frame,
                         {"-text", "   退出   ", "-style", tk::style("outline-secondary", "TButton")});
  exit_botton.on_command([this] { exit_login(); });
  username_lable = tk::make("ttk::label", user_info_frame, {"-text", "请注册或者登录"});
  login_button = tk::make("ttk::button", user_info_frame,
                          {"-text", "登录", "-style", tk::style("success", "TButton")});
  login_button.on_command([this] { open_login_window(); });
  signup_botton = tk::make("ttk::button", user_info_frame,
                           {"-text", "注册", "-style", tk::style("outline-success", "TButton")});
  signup_botton.on_command([this] { open_signup_window(); });

  // The notice's width follows the screen scale, which is measured on the panel's own frame; the
  // frame must therefore exist already.
  scale_fator = account::screen_scale_fator(widget);
  int width = account::notice_width(scale_fator);

  notify_frame = tk::make("ttk::labelframe", widget, {"-text", "公告"});
  widgets::ScrollableTextFrame::Options o;
  o.width = width;
  o.height = params.notice_height.load();
  notify_text = std::make_shared<widgets::ScrollableTextFrame>(notify_frame, o);
  notify_text->insert_text(params.notice.get());

  // The label is fixed when the panel is built, whereas the click reads the address afresh.
  invite_button = tk::make("ttk::button", notify_frame,
                           {"-text", account::invite_text(params.cooperation_url.get(), params.cooperation_name.get()),
                            "-style", tk::style("outline", "TButton")});
  invite_button.on_command([this] { open_cooperation_window(); });

  pack_weights();
  // Column 0 takes all spare width; column 1 stays as wide as its button.
  user_info_frame.grid_columnconfigure(0, {"-weight", 2});
  user_info_frame.grid_columnconfigure(1, {"-weight", 0});
}

void UserFrame::pack_weights() {
  // Places widgets but never removes any, so calling it again after a change of state would leave
  // the old state's buttons showing. Clear and rebuild the panel instead.
  if (params.logined) {
    username_lable.configure({"-text", "账号：" + params.local_account.get()});
    username_lable.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 0, "-sticky", "nsew"});
    exit_botton.grid({"-row", 1, "-column", 1, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  } else {
    username_lable.grid({"-row", 0, "-column", 0, "-columnspan", 2, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
    login_button.grid({"-row", 1, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
    signup_botton.grid({"-row", 1, "-column", 1, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  }
  user_info_frame.grid({"-row", 0, "-column", 0, "-padx", 0, "-pady", "0 5", "-sticky", "nsew"});
  notify_frame.grid({"-row", 1, "-column", 0, "-padx", 0, "-pady", "0 5", "-sticky", "nsew"});
  notify_text->widget.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", "0 5", "-sticky", "nsew"});
  invite_button.grid({"-row", 1, "-column", 0, "-padx", 5, "-pady", "0 5", "-sticky", "nsew"});
}

void UserFrame::exit_login() {
  // Comes first, because the rebuild below reads the sign-in state and the account name from
  // Params.
  params.sign_out();
  // Reaches the cooperation, withdrawal and invited-people windows, which register themselves when
  // opened; the sign-in and sign-up windows do not.
  account::close_signed_in_windows();
  // creat_weights adds to whatever is there, so the old widgets must go first.
  clear_frame(widget);
  creat_weights();
  hooks_.rebuild_data_pool();
}

// Reads the code at the moment of the click, not the text shown in the label.
void UserFrame::copy_code() { hooks_.copy_to_clipboard(params.my_code.get()); }

void UserFrame::center_child_window(const tk::Widget& window) {
  widgets::center_child_window(hooks_.main_window(), window);
}

// Handed as a callback to both the sign-in and the sign-up form. By then Params must already hold
// the new account, since the rebuilt panel shows what it finds there.
void UserFrame::rebuild_after_sign_in() {
  clear_frame(widget);
  creat_weights();
  hooks_.rebuild_data_pool();
}

tk::Widget UserFrame::new_window(const std::string& title) {
  // Parented to the main window so that clearing the panel during a rebuild leaves open account
  // windows alone.
  tk::Widget w = tk::toplevel(hooks_.main_window());
  tk::wm_title(w, title);
  return w;
}

// ---------------------------------------------------------------- sign-in

void UserFrame::open_login_window() {
  login_window = new_window("欢迎登录");
  login_frame = std::make_shared<LoginFrame>(login_window, params, hooks_, [this] { rebuild_after_sign_in(); });
  tk::keep_with(login_window, login_frame);
  login_frame->widget.grid({"-row", 0, "-column", 0, "-padx", 0, "-pady", 0, "-sticky", "nsew"});
  // Centring follows the placing of the content, because a Tk window takes its size from what it
  // holds.
  center_child_window(login_window);
  account::take_grab(login_window);
}

// ---------------------------------------------------------------- sign-up

void UserFrame::open_signup_window() {
  // For this one agent value the sign-up button leads to a contact QR code, and no sign-up form is
  // built.
  if (params.agent.get() == params.contact_link_agent) {
    contact_window = new_window("注册账号");
    contact_frame = std::make_shared<QrFrame>(contact_window, params.wechat_url.get());
    tk::keep_with(contact_window, contact_frame);
    // Replaces the default caption that the frame's constructor has set; the picture is not drawn
    // again.
    contact_frame->widget.configure({"-text", "微信扫码添加好友获取账号"});
    contact_frame->widget.grid({"-row", 0, "-column", 0, "-padx", 20, "-pady", 20, "-sticky", "nsew"});
    center_child_window(contact_window);
    account::take_grab(contact_window);
    return;
  }
  signup_window = new_window("欢迎注册");
  signup_frame = std::make_shared<SignUpFrame>(signup_window, params, hooks_, [this] { rebuild_after_sign_in(); });
  tk::keep_with(signup_window, signup_frame);
  signup_frame->widget.grid({"-row", 0, "-column", 0, "-padx", 0, "-pady", 0, "-sticky", "nsew"});
  center_child_window(signup_window);
  account::take_grab(signup_window);
}

// ---------------------------------------------------------------- agency and cooperation

void UserFrame::open_cooperation_window() {
  std::string url = params.cooperation_url.get();
  // A configured address ends the call here in either case, signed in or not, even if it is not
  // one that may be opened. The window below is for an empty address only.
  if (!url.empty()) {
    // The programme's own page; only web addresses are opened.
    if (tools::is_openable_url(url)) hooks_.open_url(url);
    return;
  }
  // The window shows the account's invitation code, commission and invited
  // users: nothing of it while nobody is signed in.
  if (!params.logined) {
    hooks_.info(hooks_.main_window(), "提示", account::kSignInToUse);
    return;
  }
  cooperation_window = new_window("代理与合作");
  // Registered before any content is added, so that a sign-out closes the window with everything
  // in it.
  account::close_at_sign_out(cooperation_window);
  invite_frame = tk::make("ttk::frame", cooperation_window);
  invite_frame.grid({"-row", 0, "-column", 0, "-pady", 5, "-sticky", "nsew"});

  invite_notion_lable = tk::make("text", invite_frame, {"-width", 29, "-height", params.notice_height.load(),
                                                        "-wrap", "word"});
  // The text goes in before the widget is disabled, since a disabled Tk text widget ignores
  // inserts from the program as well as typing.
  invite_notion_lable.call({"insert", "end", params.cooperation_notify.get()});
  invite_notion_lable.configure({"-state", "disabled"});
  invite_notion_lable.grid({"-row", 0, "-column", 0, "-columnspan", 2, "-padx", 5, "-pady", 5, "-sticky", "nsew"});

  // The code here and the sum below are read once, while the window is built; later changes show
  // only when it is opened again.
  invite_code_lable = tk::make("ttk::label", invite_frame, {"-text", "我的邀请码：" + params.my_code.get()});
  invite_code_lable.grid({"-row", 1, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  invite_coppy_button = tk::make("ttk::button", invite_frame,
                                 {"-text", "复制", "-style", tk::style("outline-secondary", "TButton")});
  invite_coppy_button.on_command([this] { copy_code(); });
  invite_coppy_button.grid({"-row", 1, "-column", 1, "-padx", "0 5", "-pady", 5, "-sticky", "nsew"});

  invited_people_list_button =
      tk::make("ttk::button", invite_frame,
               {"-text", "点击查看已邀请人员信息", "-style", tk::style("outline-info", "TButton")});
  invited_people_list_button.on_command([this] { open_invited_people_window(); });
  invited_people_list_button.grid(
      {"-row", 2, "-column", 0, "-columnspan", 2, "-padx", 5, "-pady", 5, "-sticky", "nsew"});

  invited_earn_money = tk::make(
      "ttk::label", invite_frame,
      {"-text", "可提现金额：" + account::text_form(*params.earn_money.get())});
  invited_earn_money.grid({"-row", 3, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  invited_earn_money_button = tk::make("ttk::button", invite_frame,
                                       {"-text", "提现", "-style", tk::style("outline-primary", "TButton")});
  invited_earn_money_button.on_command([this] { open_get_money_window(); });
  invited_earn_money_button.grid({"-row", 3, "-column", 1, "-padx", "0 5", "-pady", 5, "-sticky", "nsew"});

  center_child_window(cooperation_window);
  account::take_grab(cooperation_window);
}

// Has no sign-in test of its own: the button leading here exists only in the cooperation window,
// which opens for a signed-in user. A new caller would have to make that test itself.
void UserFrame::open_get_money_window() {
  get_money_window = new_window("申请提现");
  account::close_at_sign_out(get_money_window);
  get_money_frame = std::make_shared<QrFrame>(get_money_window, params.wechat_url.get());
  tk::keep_with(get_money_window, get_money_frame);
  get_money_frame->widget.configure({"-text", "微信扫码添加好友获取提现"});
  get_money_frame->widget.grid({"-row", 0, "-column", 0, "-padx", 20, "-pady", 20, "-sticky", "nsew"});
  center_child_window(get_money_window);
  // Opened from a window that has taken the grab itself, so this one takes it in turn to receive
  // the clicks.
  account::take_grab(get_money_window);
}

void UserFrame::open_invited_people_window() {
  invited_people_window = new_window("已邀请人员信息");
  // Lists people tied to the account, so it must close at sign-out even if the cooperation window
  // was closed before it.
  account::close_at_sign_out(invited_people_window);
  invited_people_frame = std::make_shared<InvitedPeopleFrame>(invited_people_window, params);
  tk::keep_with(invited_people_window, invited_people_frame);
  invited_people_frame->widget.grid({"-row", 0, "-column", 0, "-padx", 0, "-pady", 0, "-sticky", "nsew"});
  center_child_window(invited_people_window);
  account::take_grab(invited_people_window);
}

}  // namespace lq::apps
