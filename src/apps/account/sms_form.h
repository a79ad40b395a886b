// What the sign-up and the password reset forms share: the phone number and
// SMS code tests, the form check, sending the SMS code and the resend
// countdown on the send button.
#pragma once

#include <cstdint>
#include <string>

#include "apps/account/hooks.h"
#include "tk/widget.h"

namespace lq::params {
class Params;
}

namespace lq::apps {

using lq::params::Params;

class SmsForm {
 public:
  // `sms_type` is the SMS template the account service sends ("signup",
  // "forget").
  SmsForm(const tk::Widget& master, Params& params, account::AccountHooks hooks, std::string sms_type,
          const tk::Args& options);
  virtual ~SmsForm();
  SmsForm(const SmsForm&) = delete;
  SmsForm& operator=(const SmsForm&) = delete;

  // Reads the entries into the form values.
  virtual void update_params() = 0;

  bool check_number(const std::string& number) const;
  bool check_code(const std::string& code) const;
  // Reads the form and tests it; the first failing test shows its message
  // and makes the result false.
  bool check();
  // Command of the send button.
  void send_code();
  // One tick of the resend countdown.
  void change_button();
  // Destroys every child widget of `target_frame`; the frame stays.
  static void clear_frame(const tk::Widget& target_frame);

  tk::Widget master;  // the window the form fills
  tk::Widget widget;  // the form's own frame
  Params& params;
  int counts = 60;

  // Form values as typed. The passwords themselves are not kept: only
  // whether the two entries were equal and the digest of the first.
  std::string username;
  bool psw_same = true;
  std::string password;  // Params::hash_str of the password entry
  std::string sent_code;

  tk::Widget send_btm;

 protected:
  // Reads the password entries: the digest and whether they are equal.
  void read_passwords(const tk::Widget& psw_entry, const tk::Widget& psw_a_entry);
  // An information box titled "提示" over the form's window.
  void tell(const std::string& message) const;
  // Binds the focus-in event of a password entry.
  static void bind_switch_to_english(const tk::Widget& entry);

  account::AccountHooks hooks_;

 private:
  void cancel_timer();

  std::string sms_type_;
  int code_digits_;
  std::uintptr_t timer_ = 0;
};

}  // namespace lq::apps
