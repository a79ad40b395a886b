// UserFrame: the user panel at the top of the main window's left column:
// who is signed in, sign-in, sign-up and sign-out, the vendor's notice and
// the button to the agency and cooperation window. It opens the account
// windows over the main window and keeps the newest of each.
//
// The main window creates it once (after start-up loading) and places
// `widget`; the panel rebuilds itself after a sign-in, sign-up or sign-out
// and asks the hooks to rebuild the knowledge-base panel after each of them.
// Everything here runs on the GUI thread.
#pragma once

#include <memory>
#include <string>

#include "apps/account/hooks.h"
#include "tk/widget.h"

namespace lq::params {
class Params;
}
namespace lq::widgets {
class ScrollableTextFrame;
}

namespace lq::apps {

using lq::params::Params;
class LoginFrame;
class SignUpFrame;
class QrFrame;
class InvitedPeopleFrame;

class UserFrame {
 public:
  UserFrame(const tk::Widget& master, Params& params, account::AccountHooks hooks = {},
            const tk::Args& options = {});
  // Closes the windows the panel opened (their commands reach the panel).
  ~UserFrame();
  UserFrame(const UserFrame&) = delete;
  UserFrame& operator=(const UserFrame&) = delete;

  // Builds every widget afresh from Params; expects a panel without child
  // widgets.
  void creat_weights();
  // Places the widgets of the current sign-in state.
  void pack_weights();
  // Sign-out: no account, not signed in; the windows of the account's data
  // closed, then the panel and the knowledge-base panel rebuilt empty.
  void exit_login();
  // Puts Params.my_code on the clipboard.
  void copy_code();
  // Centres `window` (keeping its size) over the main window.
  void center_child_window(const tk::Widget& window);
  static void clear_frame(const tk::Widget& target_frame);

  // The windows behind the buttons; each opening builds a new one.
  void open_login_window();
  void open_signup_window();
  void open_cooperation_window();
  void open_get_money_window();
  void open_invited_people_window();

  // What a successful sign-in or sign-up does to the main window: the panel
  // is built anew, then the knowledge-base panel.
  void rebuild_after_sign_in();

  const account::AccountHooks& hooks() const { return hooks_; }

  tk::Widget master;
  tk::Widget widget;  // the panel's frame; the creator places it
  Params& params;
  int scale_fator = 100;

  tk::Widget user_info_frame, username_lable, login_button, signup_botton, exit_botton;
  tk::Widget notify_frame;
  std::shared_ptr<widgets::ScrollableTextFrame> notify_text;
  tk::Widget invite_button;

  // Sign-in.
  tk::Widget login_window;
  std::shared_ptr<LoginFrame> login_frame;
  // Sign-up, or the contact code for the distribution code that has no
  // self-service sign-up.
  tk::Widget signup_window;
  std::shared_ptr<SignUpFrame> signup_frame;
  tk::Widget contact_window;
  std::shared_ptr<QrFrame> contact_frame;
  // Agency and cooperation.
  tk::Widget cooperation_window, invite_frame, invite_notion_lable, invite_code_lable, invite_coppy_button,
      invited_people_list_button, invited_earn_money, invited_earn_money_button;
  tk::Widget get_money_window;
  std::shared_ptr<QrFrame> get_money_frame;
  tk::Widget invited_people_window;
  std::shared_ptr<InvitedPeopleFrame> invited_people_frame;

 private:
  tk::Widget new_window(const std::string& title);

  account::AccountHooks hooks_;
};

}  // namespace lq::apps
