/*
 * Holds the common machinery of the forms that confirm a phone number by SMS. A derived form
 * supplies the entries, the send button and update_params(); check() and send_code() call that
 * first, so they work on what is typed at that moment. A successful send starts a countdown in
 * which change_button() re-arms itself through `timer_` until the button is usable again. Both the
 * frame's destruction and the destructor cancel that timer, because its callback holds a bare
 * `this`.
 */
#include "apps/account/sms_form.h"

#include <nlohmann/json.hpp>

#include "apps/account/logic.h"
#include "params/params.h"
#include "requset_data/req.h"
#include "tools/text.h"
#include "widgets/exchange.h"

namespace lq::apps {

SmsForm::SmsForm(const tk::Widget& master_, Params& params_, account::AccountHooks hooks, std::string sms_type,
                 const tk::Args& options)
    : master(master_),
      params(params_),
      hooks_(account::with_defaults(std::move(hooks))),
      sms_type_(std::move(sms_type)),
      code_digits_(account::sms_code_length()) {
  widget = tk::make("ttk::frame", master, options);
  // The countdown belongs to the window: it ends when the form goes.
  widget.bind("<Destroy>", [this](const tk::Event& e) {
    // Only the destruction of the form's own frame counts, not that of another widget.
    if (e.widget == widget.path()) cancel_timer();
  });
}

SmsForm::~SmsForm() { cancel_timer(); }

void SmsForm::cancel_timer() {
  if (timer_ && tk::App::exists()) tk::App::get().after_cancel(timer_);
  // Zero means that no tick is pending, which makes repeated cancelling harmless.
  timer_ = 0;
}

bool SmsForm::check_number(const std::string& number) const { return account::check_number(number); }

bool SmsForm::check_code(const std::string& code) const { return account::check_code(code, code_digits_); }

void SmsForm::read_passwords(const tk::Widget& psw_entry, const tk::Widget& psw_a_entry) {
  // The typed passwords live only in these locals and in their entries.
  std::string psw = psw_entry.call({"get"});
  std::string psw_a = psw_a_entry.call({"get"});
  // The comparison and the digest must come before the fills below overwrite both strings.
  psw_same = psw == psw_a;
  password = Params::hash_str(psw);
  std::fill(psw.begin(), psw.end(), '\0');
  std::fill(psw_a.begin(), psw_a.end(), '\0');
}

void SmsForm::tell(const std::string& message) const { hooks_.info(master, "提示", message); }

void SmsForm::bind_switch_to_english(const tk::Widget& entry) {
  entry.bind("<FocusIn>", [](const tk::Event&) { tools::switch_to_english(); });
}

void SmsForm::clear_frame(const tk::Widget& target_frame) {
  for (auto& w : target_frame.children()) w.destroy();
}

bool SmsForm::check() {
  update_params();
  if (!psw_same) {
    tell(account::kPasswordsDiffer);
    return false;
  }
  if (!check_number(username)) {
    tell(account::kBadNumber);
    return false;
  }
  if (!check_code(sent_code)) {
    tell(account::kBadCode);
    return false;
  }
  return true;
}

void SmsForm::send_code() {
  update_params();
  // Only the number is tested: the code cannot have been typed yet, and the passwords play no part
  // in sending.
  if (!check_number(username)) {
    tell(account::kBadNumber);
    return;
  }
  widgets::run_exchange<nlohmann::ordered_json>(
      widget, {"正在发送验证码，请稍候...", 5},
      [&p = params, user = username, type = sms_type_] {
        // Without a request object the job makes up a failure reply, so the handler below has one
        // path for both cases.
        return p.request ? p.request->send_sms(user, type, {type}, user)
                         : nlohmann::ordered_json{{"code", 2}, {"msg", "网络请求失败"}};
      },
      [this](nlohmann::ordered_json r) {
        if (account::is_done(r)) {
          // Stops a countdown still running, or two chains of ticks would both lower `counts`.
          cancel_timer();
          counts = 60;
          // The first tick runs at once: 60 drops to 59 before it is shown, and the 60th tick
          // reaches 0 and frees the button.
          change_button();
          return;
        }
        if (auto msg = account::refusal_message(r)) tell(*msg);
      });
}

void SmsForm::change_button() {
  // The timer that led here has fired, so its id must not be cancelled later.
  timer_ = 0;
  if (!send_btm.exists()) return;
  counts -= 1;
  send_btm.configure({"-text", account::countdown_text(counts), "-state", "disabled"});
  if (counts < 1) {
    send_btm.configure({"-text", account::kResend, "-state", "normal"});
    return;
  }
  timer_ = tk::App::get().after(hooks_.countdown_tick_ms, [this] { change_button(); });
}

}  // namespace lq::apps
