/*
 * Builds a form of four labelled rows and a reset button inside the base form's widget, then
 * drives the reset. The entries are copied into plain fields by update_params(), and reset()
 * passes those fields to the request only after the base form's check() has agreed. The request
 * runs as an exchange, and its result handler either confirms and closes the window or shows the
 * refusal.
 */
#include "apps/account/forget_frame.h"

#include <nlohmann/json.hpp>

#include "apps/account/logic.h"
#include "params/params.h"
#include "requset_data/req.h"
#include "tk/styles.h"
#include "widgets/exchange.h"

namespace lq::apps {

ForgetFrame::ForgetFrame(const tk::Widget& master_, Params& params_, account::AccountHooks hooks,
                         const tk::Args& options)
    : SmsForm(master_, params_, std::move(hooks), "forget", options) {
  creat_weights();
}

void ForgetFrame::creat_weights() {
  // One grid row of the form per call; the caller picks the row, so the button at the end has to
  // use the next free one, 4.
  auto labelled = [this](const char* text, int row) {
    tk::Widget f = tk::make("ttk::labelframe", widget, {"-text", text});
    f.grid({"-row", row, "-column", 0, "-padx", 50, "-pady", 5, "-sticky", "nsew"});
    return f;
  };
  // The entry takes column 0 of its own frame, which leaves column 1 free for the send button in
  // the code row.
  auto entry_in = [](const tk::Widget& frame, tk::Args opts) {
    tk::Widget e = tk::make("ttk::entry", frame, opts);
    e.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
    return e;
  };

  username_frame = labelled("*电话号码", 0);
  username_entry = entry_in(username_frame, {});

  code_frame = labelled("*短信验证码", 1);
  code_entry = entry_in(code_frame, {"-width", 9});
  send_btm = tk::make("ttk::button", code_frame,
                      {"-text", account::kSend, "-style", tk::style("info", "TButton")});
  send_btm.on_command([this] { send_code(); });
  send_btm.grid({"-row", 0, "-column", 1, "-padx", "4 5", "-pady", 5, "-sticky", "nsew"});

  psw_frame = labelled("*新密码(请先将输入法调至英文)", 2);
  psw_entry = entry_in(psw_frame, {"-show", "*"});
  bind_switch_to_english(psw_entry);

  psw_a_frame = labelled("*再次输入新密码", 3);
  psw_a_entry = entry_in(psw_a_frame, {"-show", "*"});
  bind_switch_to_english(psw_a_entry);

  login_buttom = tk::make("ttk::button", widget, {"-text", "重置密码", "-style", tk::style("primary", "TButton")});
  login_buttom.on_command([this] { reset(); });
  login_buttom.grid({"-row", 4, "-column", 0, "-padx", 50, "-pady", "10 30", "-sticky", "nsew"});
}

void ForgetFrame::update_params() {
  username = username_entry.call({"get"});
  read_passwords(psw_entry, psw_a_entry);
  sent_code = code_entry.call({"get"});
}

void ForgetFrame::reset() {
  // A form that fails its tests stops here, before any request is made.
  if (!check()) return;
  // The request works on copies of the three fields, so it does not read the form while it runs.
  // Params is captured by reference and has to outlive the exchange.
  widgets::run_exchange<nlohmann::ordered_json>(
      widget, {"正在重置密码，请稍候...", 5},
      [&p = params, user = username, pw = password, code = sent_code] {
        // With no request object the answer is made up locally with code 2. It then takes the same
        // path as a refusal from the service: is_done() is false and its msg is shown.
        return p.request ? p.request->reset_password(user, pw, code)
                         : nlohmann::ordered_json{{"code", 2}, {"msg", "网络请求失败"}};
      },
      [this](nlohmann::ordered_json r) {
        if (account::is_done(r)) {
          hooks_.focus_main_window();
          hooks_.info(tk::Widget(), "提示", "重置成功请使用新密码登录");
          // Closing comes after the message box has returned; the window may be gone by then,
          // hence the test.
          if (master.exists()) master.destroy();
          return;
        }
        if (auto msg = account::refusal_message(r)) tell(*msg);
      });
}

}  // namespace lq::apps
