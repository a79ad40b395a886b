/*
 * Builds the sign-in form, stores the typed account in Params and signs in from there through an
 * exchange. The outcome comes back to signed_in(), which refreshes the main window and closes this
 * one, or reports the error and leaves the form open for another try. The same class opens the
 * reset window, passing on its completed hooks, and centres it over the main window.
 */
#include "apps/account/login_frame.h"

#include "apps/account/forget_frame.h"
#include "apps/account/logic.h"
#include "params/params.h"
#include "tk/styles.h"
#include "tools/text.h"
#include "widgets/exchange.h"
#include "widgets/tip_top.h"

namespace lq::apps {

namespace {

// Halves towards minus infinity, where plain division rounds towards zero: -3 gives -2, not -1.
int floor_half(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

int size_of(const tk::Widget& w, const char* what, const char* req) {
  // Tk reports a size of 1 for a window that has not been laid out, so 1 counts as no size.
  int v = w.winfo_int(what);
  return v > 1 ? v : w.winfo_int(req);  // not mapped yet: the size it asks for
}

}  // namespace

// The hooks are completed before use and need no tests later; on_logined_ may stay empty and is
// tested at its call.
LoginFrame::LoginFrame(const tk::Widget& master_, Params& params_, account::AccountHooks hooks,
                       std::function<void()> on_logined, const tk::Args& options)
    : master(master_),
      params(params_),
      hooks_(account::with_defaults(std::move(hooks))),
      on_logined_(std::move(on_logined)) {
  widget = tk::make("ttk::frame", master, options);
  creat_weights();
}

LoginFrame::~LoginFrame() = default;

void LoginFrame::creat_weights() {
  username_frame = tk::make("ttk::labelframe", widget, {"-text", "*手机号码"});
  username_frame.grid({"-row", 0, "-column", 0, "-padx", 50, "-pady", 5, "-sticky", "nsew"});
  username_entry = tk::make("ttk::entry", username_frame);
  username_entry.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});

  psw_frame = tk::make("ttk::labelframe", widget, {"-text", "*密码(请先将输入法调至英文)"});
  psw_frame.grid({"-row", 1, "-column", 0, "-padx", 50, "-pady", 5, "-sticky", "nsew"});
  psw_entry = tk::make("ttk::entry", psw_frame, {"-show", "*"});
  psw_entry.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  psw_entry.bind("<FocusIn>", [](const tk::Event&) { tools::switch_to_english(); });

  login_buttom = tk::make("ttk::button", widget, {"-text", "登录", "-style", tk::style("primary", "TButton")});
  login_buttom.on_command([this] { login(); });
  login_buttom.grid({"-row", 2, "-column", 0, "-padx", 50, "-pady", 5, "-sticky", "ew"});

  forget_buttom = tk::make("ttk::button", widget,
                           {"-text", "忘记密码", "-style", tk::style("secondary", "TButton")});
  forget_buttom.on_command([this] { forget_psw(); });
  forget_buttom.grid({"-row", 3, "-column", 0, "-padx", 50, "-pady", "5 30", "-sticky", "ew"});
}

void LoginFrame::login() {
  // Both values must be stored before the exchange starts, because sign_in_saved() is given no
  // arguments. They replace the earlier ones even if the sign-in then fails.
  params.saved_username.set(username_entry.call({"get"}));
  // Only the digest leaves the entry.
  params.saved_password.set(Params::hash_str(psw_entry.call({"get"})));
  widgets::run_exchange<params::SignInResult>(
      master, {"正在登录，请稍候...", account::kSignInLimit}, [&p = params] { return p.sign_in_saved(); },
      [this](params::SignInResult r) { signed_in(r); });
}

void LoginFrame::signed_in(const params::SignInResult& result) {
  if (result.done()) {
    // The panels are rebuilt before the message box opens, so the main window is already up to
    // date while the box waits. The sign-in window goes last and is tested again, as it may have
    // been closed meanwhile.
    hooks_.focus_main_window();
    if (on_logined_) on_logined_();
    hooks_.info(tk::Widget(), "提示", account::with_warnings("登录成功", result.warnings));
    if (master.exists()) master.destroy();
    return;
  }
  // The window can be closed while the request runs; an error box would then have no parent, so
  // the failure passes silently.
  if (!master.exists()) return;
  // No text comes back only when no phone number was typed.
  if (result.outcome == params::SignInResult::Outcome::none) {
    hooks_.error(master, "提示", "请输入手机号码");
    return;
  }
  // The bare failure text gets a request to retry; other messages are shown as they came.
  hooks_.error(master, "提示", result.message == "登录失败" ? "登录失败请重试" : result.message);
}

void LoginFrame::forget_psw() {
  forget_window = tk::toplevel(master);
  tk::wm_title(forget_window, "重置密码");
  center_child_window(forget_window);
  forget_frame = std::make_shared<ForgetFrame>(forget_window, params, hooks_);
  // Ties the form's lifetime to its window, because forget_frame is overwritten when a reset
  // window is opened again and the button callbacks use the form's this pointer.
  tk::keep_with(forget_window, forget_frame);
  forget_frame->widget.grid({"-row", 0, "-column", 0, "-padx", 0, "-pady", 0, "-sticky", "nsew"});
  account::take_grab(forget_window);
}

void LoginFrame::clear_frame(const tk::Widget& target_frame) {
  // Destroys the contents only; the frame itself remains and can be filled again.
  for (auto& w : target_frame.children()) w.destroy();
}

void LoginFrame::center_child_window(const tk::Widget& window) {
  // Pending layout work has to run first, or the requested sizes read below would be out of date.
  tk::App::get().update_idletasks();
  tk::Widget main = hooks_.main_window();
  int mx = main.winfo_int("x"), my = main.winfo_int("y");
  int mw = size_of(main, "width", "reqwidth"), mh = size_of(main, "height", "reqheight");
  int w = size_of(window, "width", "reqwidth"), h = size_of(window, "height", "reqheight");
  // With the main window at 100 and 801 wide, and a child 300 wide, x is 100 + 400 - 150 = 350.
  int x = mx + floor_half(mw) - floor_half(w);
  int y = my + floor_half(mh) - floor_half(h);
  // Only a position is given, so the window keeps its size. A negative x becomes "+-20", which Tk
  // reads as 20 pixels beyond the left edge; keep_on_screen() therefore runs after this.
  tk::wm_set_geometry(window, "+" + std::to_string(x) + "+" + std::to_string(y));
  widgets::keep_on_screen(window);
}

}  // namespace lq::apps
