/*
 * Builds the sign-up form, reads it and runs the sign-up exchange. The SMS half, with its code
 * sending, countdown and form check, comes from SmsForm, which calls back into update_params here
 * to read the entries. Pressing the sign-up button goes through check() to signup(), and the
 * service's answer text ends in signed_up(), which either closes the window or shows the text and
 * leaves the form open for another try.
 */
#include "apps/account/signup_frame.h"

#include "apps/account/logic.h"
#include "params/params.h"
#include "tk/styles.h"
#include "widgets/exchange.h"

namespace lq::apps {

SignUpFrame::SignUpFrame(const tk::Widget& master_, Params& params_, account::AccountHooks hooks,
                         std::function<void()> on_logined, const tk::Args& options)
    : SmsForm(master_, params_, std::move(hooks), "signup", options), on_logined_(std::move(on_logined)) {
  creat_weights();
}

void SignUpFrame::creat_weights() {
  // Each labelled frame takes one row of the form's single column; rows 0 to 4 hold the fields and
  // row 5 the button.
  auto labelled = [this](const char* text, int row) {
    tk::Widget f = tk::make("ttk::labelframe", widget, {"-text", text});
    f.grid({"-row", row, "-column", 0, "-padx", 50, "-pady", 5, "-sticky", "nsew"});
    return f;
  };
  auto entry_in = [](const tk::Widget& frame, int width, bool secret) {
    tk::Args opts{"-width", width};
    if (secret) {
      opts.emplace_back("-show");
      opts.emplace_back("*");
    }
    tk::Widget e = tk::make("ttk::entry", frame, opts);
    e.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
    return e;
  };

  username_frame = labelled("*电话号码", 0);
  username_entry = entry_in(username_frame, 22, false);

  code_frame = labelled("*短信验证码", 1);
  code_entry = entry_in(code_frame, 9, false);
  // This is the base class's button: its countdown disables and relabels it, so it has to be
  // created here.
  send_btm = tk::make("ttk::button", code_frame,
                      {"-text", account::kSend, "-style", tk::style("info", "TButton")});
  send_btm.on_command([this] { send_code(); });
  send_btm.grid({"-row", 0, "-column", 1, "-padx", "4 5", "-pady", 5, "-sticky", "nsew"});

  psw_frame = labelled("*密码(请先将输入法调至英文)", 2);
  psw_entry = entry_in(psw_frame, 22, true);
  bind_switch_to_english(psw_entry);

  psw_a_frame = labelled("*再次输入密码", 3);
  psw_a_entry = entry_in(psw_a_frame, 22, true);
  bind_switch_to_english(psw_a_entry);

  from_code_frame = labelled("邀请码", 4);
  from_code_entry = entry_in(from_code_frame, 22, false);

  login_buttom = tk::make("ttk::button", widget, {"-text", "注册", "-style", tk::style("primary", "TButton")});
  login_buttom.on_command([this] { signup(); });
  login_buttom.grid({"-row", 5, "-column", 0, "-padx", 50, "-pady", "10 30", "-sticky", "nsew"});
}

void SignUpFrame::update_params() {
  username = username_entry.call({"get"});
  // Sets both `password` and `psw_same`; the typed text itself is not stored.
  read_passwords(psw_entry, psw_a_entry);
  sent_code = code_entry.call({"get"});
  from_code = from_code_entry.call({"get"});
}

void SignUpFrame::signup() {
  if (!check()) return;
  widgets::run_exchange<std::string>(
      master, {"正在注册，请稍候...", account::kSignInLimit},
      [&p = params, u = username, pw = password, from = from_code, code = sent_code] {
        return p.sign_up(u, pw, from, code);
      },
      [this](std::string result) { signed_up(result); });
}

void SignUpFrame::signed_up(const std::string& result) {
  // The form may have been closed while the answer was on its way.
  if (!widget.exists()) return;
  // The answer's text is also the success flag, so it must match exactly; any other text is shown
  // as the reason.
  if (result == "注册成功") {
    hooks_.focus_main_window();
    hooks_.info(tk::Widget(), "提示", result);
    if (on_logined_) on_logined_();
    // The window goes last, after the message and the panel rebuild.
    if (master.exists()) master.destroy();
    return;
  }
  tell(result);
}

}  // namespace lq::apps
