// LoginFrame: the form of the "欢迎登录" window: phone number and password,
// "登录" and "忘记密码" (which opens the password reset window).
#pragma once

#include <functional>
#include <memory>

#include "apps/account/hooks.h"
#include "tk/widget.h"

namespace lq::params {
class Params;
struct SignInResult;
}

namespace lq::apps {

using lq::params::Params;
class ForgetFrame;

class LoginFrame {
 public:
  // `on_logined` rebuilds the main window's panels after a successful
  // sign-in (the user panel, then the knowledge-base panel).
  LoginFrame(const tk::Widget& master, Params& params, account::AccountHooks hooks = {},
             std::function<void()> on_logined = {}, const tk::Args& options = {});
  ~LoginFrame();
  LoginFrame(const LoginFrame&) = delete;
  LoginFrame& operator=(const LoginFrame&) = delete;

  void creat_weights();
  // Command of "登录": the sign-in runs off the GUI thread while the window
  // waits; then signed_in() tells the seller.
  void login();
  void signed_in(const params::SignInResult& result);
  // Command of "忘记密码": the password reset window over the main window.
  void forget_psw();
  static void clear_frame(const tk::Widget& target_frame);
  // Places `window` (keeping its own size) so that its centre lies over the
  // main window's centre.
  void center_child_window(const tk::Widget& window);

  tk::Widget master;  // the sign-in window
  tk::Widget widget;  // the form's own frame
  Params& params;

  tk::Widget username_frame, username_entry;
  tk::Widget psw_frame, psw_entry;
  tk::Widget login_buttom, forget_buttom;

  tk::Widget forget_window;
  std::shared_ptr<ForgetFrame> forget_frame;

 private:
  account::AccountHooks hooks_;
  std::function<void()> on_logined_;
};

}  // namespace lq::apps
