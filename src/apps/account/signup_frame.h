// SignUpFrame: the sign-up form of the "欢迎注册" window: phone number, SMS
// code with its send button, the password twice and an optional invitation
// code. A successful sign-up signs the user in.
#pragma once

#include <functional>

#include "apps/account/sms_form.h"

namespace lq::apps {

class SignUpFrame : public SmsForm {
 public:
  // `on_logined` rebuilds the main window's panels after a successful
  // sign-up (the user panel, then the knowledge-base panel).
  SignUpFrame(const tk::Widget& master, Params& params, account::AccountHooks hooks = {},
              std::function<void()> on_logined = {}, const tk::Args& options = {});

  void creat_weights();
  void update_params() override;
  // Command of "注册": the sign-up runs off the GUI thread while the window
  // waits; then signed_up() tells the seller.
  void signup();
  void signed_up(const std::string& result);

  std::string from_code;

  tk::Widget username_frame, username_entry;
  tk::Widget code_frame, code_entry;
  tk::Widget psw_frame, psw_entry;
  tk::Widget psw_a_frame, psw_a_entry;
  tk::Widget from_code_frame, from_code_entry;
  tk::Widget login_buttom;

 private:
  std::function<void()> on_logined_;
};

}  // namespace lq::apps
