/*
 * Supplies panels for a main window whose parts were left empty, so that a GUI test can open it
 * without them. fill_missing_parts keeps each entry that is already set and fills an empty one
 * either with a small Tk panel built here or with the entry from program_parts(). The entries are
 * factories that run later, when the window asks for a panel. Panels with state live in a
 * shared_ptr that travels with the returned widget, because their callbacks point back into them.
 * Sign-in state, pause state and the test chat pass between the panels and the rest of the program
 * through the one Params object.
 */
#include "plain_parts.h"

#include "apps/main/local_widgets.h"
#include "apps/main/logic.h"
#include "params/params.h"
#include "scripts/test_chat.h"
#include "tk/dialogs.h"
#include "tk/styles.h"

namespace gui_test {

using namespace lq::apps;
using lq::params::Params;
namespace tk = lq::tk;
namespace scripts = lq::scripts;
namespace widgets = lq::widgets;

namespace {

// Puts the note in grid row 0, so a caller that adds widgets to the frame starts at row 1. The
// second Panel member stays null because no callback here needs an object kept alive.
Panel caption_frame(const tk::Widget& parent, const std::string& caption, const std::string& note) {
  tk::Widget f = tk::make("ttk::labelframe", parent, {"-text", caption});
  tk::Widget l = tk::make("ttk::label", f, {"-text", note, "-foreground", tk::role_color("secondary")});
  l.grid({"-row", 0, "-column", 0, "-padx", 10, "-pady", 10, "-sticky", "w"});
  return {f, nullptr};
}

// The user panel while the account windows are not there: who is signed in,
// or a plain sign-in with account and password.
struct PlainUserFrame {
  // Held by reference, so the Params object has to outlive the panel.
  Params& params;
  tk::Widget frame, state, user_entry, pass_entry;

  PlainUserFrame(const tk::Widget& parent, Params& p) : params(p) {
    frame = tk::make("ttk::labelframe", parent, {"-text", "用户信息"});
    creat_weights();
  }
  // Builds the content for the current sign-in state and can be called again: the old children are
  // destroyed first, otherwise a second call would stack new widgets in the same grid cells. When
  // signed in it returns after the status label, leaving user_entry and pass_entry as handles of
  // destroyed widgets; only sign_in reads them, and its button is gone by then too.
  void creat_weights() {
    for (auto& w : frame.children()) w.destroy();
    state = tk::make("ttk::label", frame);
    state.grid({"-row", 0, "-column", 0, "-columnspan", 2, "-padx", 5, "-pady", 5, "-sticky", "w"});
    if (params.logined) {
      state.configure({"-text", "当前账号：" + params.local_account.get()});
      return;
    }
    state.configure({"-text", "未登录"});
    tk::make("ttk::label", frame, {"-text", "账号:"}).grid({"-row", 1, "-column", 0, "-padx", 5, "-sticky", "e"});
    user_entry = tk::make("ttk::entry", frame, {"-width", 18});
    user_entry.grid({"-row", 1, "-column", 1, "-padx", 5, "-pady", 2});
    tk::make("ttk::label", frame, {"-text", "密码:"}).grid({"-row", 2, "-column", 0, "-padx", 5, "-sticky", "e"});
    pass_entry = tk::make("ttk::entry", frame, {"-width", 18, "-show", "*"});
    pass_entry.grid({"-row", 2, "-column", 1, "-padx", 5, "-pady", 2});
    tk::Widget login = tk::make("ttk::button", frame, {"-text", "登录", "-style", tk::style("primary", "TButton")});
    // Captures this, so the object must neither move nor die while the button exists.
    login.on_command([this] { sign_in(); });
    login.grid({"-row", 3, "-column", 0, "-columnspan", 2, "-padx", 5, "-pady", 5, "-sticky", "ew"});
  }
  void sign_in() {
    std::string user = user_entry.call({"get"}), pass = pass_entry.call({"get"});
    if (user.empty() || pass.empty()) {
      tk::show_info(frame, "提示", "请输入账号和密码");
      return;
    }
    // The login call takes no arguments, so the name and the password hash go into params before
    // it.
    params.saved_username.set(user);
    params.saved_password.set(Params::hash_str(pass));
    auto r = params.login_and_read_user_data();
    // Success is judged by params.logined alone; the returned value serves just as error text,
    // with a fixed message when it is empty.
    if (!params.logined) {
      // A failed attempt drops the stored hash but keeps the user name.
      params.saved_password.set("");
      tk::show_error(frame, "错误提示", r.value_or("登录失败"));
      return;
    }
    // Comes last because it destroys the entries and the very button whose command is running.
    creat_weights();
  }
};

// The reception monitor while the monitor window group is not there: its
// stop area and pause display, and the titles it would follow.
class PlainListenFrame : public ListenFrame {
 public:
  PlainListenFrame(const tk::Widget& master, Params& p) : params_(p) {
    frame_ = tk::make("ttk::frame", master);
    top_ = tk::make("label", frame_, {"-height", 2, "-width", 50, "-foreground", "white"});
    bottom_ = tk::make("label", frame_, {"-height", 2, "-width", 50, "-foreground", "white"});
    top_.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
    bottom_.grid({"-row", 1, "-column", 0, "-sticky", "nsew"});
    frame_.grid_columnconfigure(0, {"-weight", 1});
    Params* params = &params_;
    // Captures the Params pointer instead of this, so a click does not depend on the frame object
    // still being there.
    for (auto* w : {&top_, &bottom_}) w->bind("<Button-1>", [params](const tk::Event&) { params->stop("已主动停止接待"); });
    // Worked out once from the platforms selected at construction; a later change of selection
    // does not alter the answer. It tells whether there are titles to follow, not whether such
    // windows are open.
    find_windows_ = !watch_titles(params_.selected_platforms.get()).empty();
    check_pause();
  }
  tk::Widget frame() const override { return frame_; }
  bool find_windows() const override { return find_windows_; }
  // Repaints both labels from pause_flag, and does nothing once the widget has been destroyed.
  // With pause_flag true, both take the "secondary" colour and the texts for a paused reception;
  // with false, "danger" and the running texts.
  void check_pause() override {
    if (!frame_.exists()) return;
    bool paused = params_.pause_flag;
    std::string bg = tk::role_color(paused ? "secondary" : "danger");
    top_.configure({"-background", bg, "-text",
                    paused ? "已暂停接待，鼠标点击灰色区域，可停止接待" : "鼠标点击红色区域，可停止接待"});
    bottom_.configure({"-background", bg, "-text",
                       paused ? "按下CTRL键+ALT键+S键可开始接待" : "按下CTRL键+ALT键+S键可暂停接待"});
  }
  // It stands where it was put: it follows no chat window.
  void when_followed(std::function<void()>) override {}

 private:
  Params& params_;
  tk::Widget frame_, top_, bottom_;
  bool find_windows_ = false;
};

// The test chat while the monitor window group is not there: the talk
// history, a line to write as the buyer and its send button. The chat
// itself is a TestChatModel that the test platform's adapter reads through
// Params.test_frame.
struct PlainChatTestFrame {
  Params& params;
  std::shared_ptr<scripts::TestChatModel> chat = std::make_shared<scripts::TestChatModel>();
  tk::Widget frame, history, entry;

  PlainChatTestFrame(const tk::Widget& master, Params& p) : params(p) {
    frame = tk::make("ttk::frame", master);
    history = tk::make("text", frame, {"-width", 60, "-height", 18, "-wrap", "char", "-state", "disabled"});
    history.grid({"-row", 0, "-column", 0, "-columnspan", 2, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
    entry = tk::make("ttk::entry", frame);
    entry.grid({"-row", 1, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "ew"});
    tk::Widget send = tk::make("ttk::button", frame, {"-text", "发送", "-style", tk::style("primary", "TButton")});
    send.grid({"-row", 1, "-column", 1, "-padx", 5, "-pady", 5});
    frame.grid_columnconfigure(0, {"-weight", 1});
    frame.grid_rowconfigure(0, {"-weight", 1});
    // The model stores the redraw callback, so a shared_ptr in it would make the chat own itself
    // and never be freed.
    std::weak_ptr<scripts::TestChatModel> weak = chat;
    tk::Widget text = history;
    auto redraw = [weak, text] {
      auto c = weak.lock();
      // A posted redraw can run after the panel has gone, so both the model and the text widget
      // are checked first.
      if (!c || !text.exists()) return;
      std::string all;
      for (const auto& line : c->talk_history()) all += line + "\n";
      text.configure({"-state", "normal"});
      text.call({"delete", "1.0", "end"});
      text.call({"insert", "end", all});
      text.configure({"-state", "disabled"});
      text.call({"see", "end"});
    };
    // Queues the redraw with the application instead of running it inside the model's call.
    chat->set_redraw([redraw] { tk::App::post(redraw); });
    auto say = [this, redraw] {
      std::string t = entry.call({"get"});
      // Empty input or a closed chat sends nothing and leaves the entry as it is.
      if (t.empty() || chat->closed()) return;
      chat->buyer_says(t);
      entry.call({"delete", 0, "end"});
      redraw();
    };
    send.on_command(say);
    entry.bind("<Return>", [say](const tk::Event&) { say(); });
    params.test_frame = chat.get();
  }
  ~PlainChatTestFrame() { chat->close(); }
};

}  // namespace

// Call it after the test has set its own parts, since only empty entries are filled.
void fill_missing_parts(WindowParts& parts) {
  const WindowParts program = program_parts();
  if (!parts.user_frame)
    parts.user_frame = [](const tk::Widget& parent, Params& p) {
      auto f = std::make_shared<PlainUserFrame>(parent, p);
      // The Panel carries the shared_ptr along with the widget; without it the object would die on
      // return and the button's captured this would dangle.
      return Panel{f->frame, f};
    };
  if (!parts.qr_frame)
    parts.qr_frame = [](const tk::Widget& parent, const std::string& link, const std::string& text, double,
                        bool) {
      tk::Widget f = tk::make("ttk::labelframe", parent, {"-text", text});
      tk::Widget l = tk::make("ttk::label", f, {"-text", link, "-wraplength", 160});
      l.grid({"-row", 0, "-column", 0, "-rowspan", 2, "-sticky", "nsw", "-padx", 5, "-pady", 5});
      return Panel{f, nullptr};
    };
  // The program's own knowledge-base and rule panels.
  if (!parts.my_data_pools) parts.my_data_pools = program.my_data_pools;
  if (!parts.data_pool_frame) parts.data_pool_frame = program.data_pool_frame;
  if (!parts.emo_level_frame) parts.emo_level_frame = program.emo_level_frame;
  if (!parts.keywords_frame) parts.keywords_frame = program.keywords_frame;
  if (!parts.keywords_replace_frame) parts.keywords_replace_frame = program.keywords_replace_frame;
  if (!parts.listen_frame)
    parts.listen_frame = [](const tk::Widget& master, Params& p) -> std::shared_ptr<ListenFrame> {
      return std::make_shared<PlainListenFrame>(master, p);
    };
  if (!parts.logger_frame) parts.logger_frame = program.logger_frame;
  if (!parts.check_msg_frame)
    parts.check_msg_frame = [](const tk::Widget& master, Params& p) {
      Params* params = &p;
      // A close handler replaces Tk's default of destroying the window, so this one must do that
      // itself, after it has cleared wait_check.
      tk::wm_on_close(master.toplevel(), [params, master] {
        params->wait_check = false;
        params->logger->info("已退出辅助接待模式");
        master.toplevel().destroy();
      });
      return caption_frame(master, "训练模式", "待确认的回复将显示在这里");
    };
  if (!parts.chat_test_frame)
    parts.chat_test_frame = [](const tk::Widget& master, Params& p) {
      auto f = std::make_shared<PlainChatTestFrame>(master, p);
      return Panel{f->frame, f};
    };
  if (!parts.adapters.tester) parts.adapters.tester = program.adapters.tester;
  if (!parts.last_set_frame)
    parts.last_set_frame = [](const tk::Widget& master, Params&, const std::string& platform) {
      Panel p = caption_frame(master, platform + "接待设置", "暂未开放");
      tk::Widget close = tk::make("ttk::button", p.frame, {"-text", "关闭"});
      // Closing takes down the whole toplevel, not just this frame.
      tk::Widget top = master.toplevel();
      close.on_command([top] { top.destroy(); });
      close.grid({"-row", 1, "-column", 0, "-padx", 10, "-pady", 5});
      return p;
    };
  if (!parts.wechat_setting_frame)
    parts.wechat_setting_frame = [](const tk::Widget& master, Params&) {
      return caption_frame(master, "微信接待设置", "暂未开放");
    };
}

}  // namespace gui_test
