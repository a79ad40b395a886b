// ForgetFrame: the form of the "重置密码" window: phone number, SMS code with
// its send button and the new password twice. It signs nobody in.
#pragma once

#include "apps/account/sms_form.h"

namespace lq::apps {

class ForgetFrame : public SmsForm {
 public:
  ForgetFrame(const tk::Widget& master, Params& params, account::AccountHooks hooks = {},
              const tk::Args& options = {});

  void creat_weights();
  void update_params() override;
  // Command of "重置密码".
  void reset();

  tk::Widget username_frame, username_entry;
  tk::Widget code_frame, code_entry;
  tk::Widget psw_frame, psw_entry;
  tk::Widget psw_a_frame, psw_a_entry;
  tk::Widget login_buttom;
};

}  // namespace lq::apps
