/*
 * Lets the seller choose platforms and switches, then drives one reception or test run from click
 * to stop. A start or test click checks sign-in and interval, ends a leftover run, saves the
 * settings, and goes on in a callback that opens the windows, starts the runner and switches the
 * buttons. From then on a watch on reception events brings check_stop_flag back on the GUI thread,
 * where a stop closes the windows and shows its reason. The steps share the stop and pause flags
 * in params, the watch number stop_watch_, and alive_, which late callbacks test before they touch
 * the frame.
 */
#include "apps/main/start_frame.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "apps/account/logic.h"
#include "apps/account/save.h"
#include "apps/account/signed_in_windows.h"
#include "apps/main/local_widgets.h"
#include "apps/main/logic.h"
#include "params/params.h"
#include "params/settings_changes.h"
#include "tk/styles.h"
#include "widgets/tip_top.h"

namespace lq::apps {

namespace {

const char* kTitle = "提示";
const char* kStartText = "▶ 开始接待";
const char* kRunningText = "⏸ 接待中...(点击停止接待)";
const char* kTestText = "测试AI客服回复效果";
const char* kTestingText = "测试中，请前往效果测试窗口操作(点击停止测试)";
const char* kBadInterval = "“多少秒检查一次新消息”请填写不小于1的整数后重新开始！";
const char* kNoDataset = "未设置默认知识库！请先前往知识库管理中创建一个知识库，并设置为默认知识库！";

// Indexed by position: entry i is the tooltip of platform checkbox i, for the first six boxes. The
// order must therefore follow platform_names(), or a platform shows the hint of another.
const std::vector<std::string> kTooltips = {
    "接待千牛一定要开启千牛系统设置中的讲述人模式后重新登录千牛。接待多个店铺请使用多账号登录而不是开多个客户端",
    "接待拼多多网页版需要电脑中安装有Edge浏览器",
    "接待抖店网页版时需要电脑中安装有Edge浏览器",
    "京东为网页版接待，需要电脑中安装有Edge浏览器",
    "闲鱼为网页版接待，需要电脑中安装有Edge浏览器",
    "接待微信时请确保微信图标在右下角系统托盘总是可见、不被收纳",
};

// Shared by all frames of the process, so that two StartFrames never link their boxes to the same
// Tcl variable.
int var_counter = 0;

}  // namespace

StartFrame::StartFrame(const tk::Widget& master_, Params& params_, const tk::Widget& main_window, WindowParts& parts,
                       Ui& ui, std::shared_ptr<runner::Runner> runner_)
    : params(params_), master(master_), main_window_(main_window), parts_(parts), ui_(ui),
      alive_(std::make_shared<bool>(true)) {
  frame = tk::make("ttk::labelframe", master, {"-text", "开始接待"});
  // A runner handed in by the caller is shared with it. Without one, the frame builds its own on
  // the same params and on the adapters from parts.
  runner = runner_ ? std::move(runner_)
                   : std::make_shared<runner::Runner>(params, runner::Runner::Options{parts_.adapters, nullptr, nullptr});
  creat_weights();
}

// The flag goes down before the watch is dropped. A check already posted to the GUI queue still
// runs later, but it finds false and returns before it reads any member.
StartFrame::~StartFrame() {
  *alive_ = false;
  if (stop_watch_) params.unwatch_reception(stop_watch_);
}

// The counter is raised before use, so the first name is ::lq_start_frame_var1. The leading colons
// put the variable in Tcl's global namespace, where widgets can link to it by name.
std::string StartFrame::new_var(bool value) {
  std::string name = "::lq_start_frame_var" + std::to_string(++var_counter);
  set_var(name, value);
  return name;
}

// A variable that cannot be read counts as off, so a missing one never selects a platform or turns
// a switch on.
bool StartFrame::var(const std::string& name) const {
  std::string v;
  if (!tk::App::get().try_call({"set", name}, &v)) return false;
  return v == "1" || v == "true";
}

// 1 and 0 are the default on and off values of a ttk checkbutton, so writing the variable also
// redraws the box linked to it.
void StartFrame::set_var(const std::string& name, bool value) const {
  tk::App::get().call({"set", name, value ? "1" : "0"});
}

void StartFrame::creat_weights() {
  auto& app = tk::App::get();
  platform_select_frame = tk::make("ttk::labelframe", frame, {"-text", "选择平台(可多账号多平台同时接待)"});
  params_frame = tk::make("ttk::labelframe", frame, {"-text", "参数配置"});

  // The two looks of the start button: Success while stopped, Grey while a run is on. The map call
  // sets the colours under the pointer as well, since a theme's own active colours would otherwise
  // show through on hover.
  for (auto [style, bg, active] : {std::tuple{"Success.TButton", "#02b875", "#029e65"},
                                   std::tuple{"Grey.TButton", "#adb5bd", "#9aa2aa"}}) {
    app.call({"ttk::style", "configure", style, "-font", "{微软雅黑} 18 bold", "-foreground", "white",
              "-background", bg, "-padding", 32});
    app.call({"ttk::style", "map", style, "-background", std::string("active ") + active, "-foreground",
              "active white"});
  }

  start_button = tk::make("ttk::button", frame, {"-text", kStartText, "-style", "Success.TButton"});
  start_button.on_command([this] { start(); });
  tk::add_tooltip(start_button,
                  "正式开始接待前一定要打训练模式，测试回复效果是否满意，并根据其参考的知识和回复效果调整您的知识库和信息库以及提示词等配置");

  // Names, variables and boxes are filled side by side, so one index means the same platform in
  // all three vectors. Code that reorders or filters one must do the same to the others.
  platform_options = platform_names();
  platform_checkbuttons.clear();
  platform_vars.clear();
  for (int i = 0; i < static_cast<int>(platform_options.size()); ++i) {
    std::string v = new_var(false);
    tk::Widget cb = tk::make("ttk::checkbutton", platform_select_frame, {"-text", platform_options[i], "-variable", v});
    // Five boxes to a row: index 7 lands in row 1, column 2.
    cb.grid({"-row", i / 5, "-column", i % 5, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
    platform_checkbuttons.push_back(cb);
    platform_vars.push_back(v);
  }
  // The fixed ranges need platform_names() to give at least ten entries, as the index is not
  // checked. Boxes 6 to 9 are shown but cannot be ticked.
  for (int i = 6; i < 10; ++i) platform_checkbuttons[i].configure({"-state", "disabled"});
  for (int i = 0; i < 6; ++i) tk::add_tooltip(platform_checkbuttons[i], kTooltips[i]);
  // The index is captured by value, so each handler keeps its own platform. Box 5 gets the WeChat
  // settings window instead of the general one.
  for (int i = 0; i < 5; ++i) platform_checkbuttons[i].on_command([this, i] { open_last_set_window(i); });
  platform_checkbuttons[5].on_command([this] { open_wechat_setting_window(5); });
  platform_select_frame.grid_columnconfigure(0, {"-weight", 5});
  platform_select_frame.grid_rowconfigure(0, {"-weight", 3});

  std::string toggle = tk::style("round-toggle", "TCheckbutton");
  emo_listen_lable = tk::make("ttk::label", params_frame, {"-text", "开启情景监控:"});
  switch_var = new_var(params.open_emo);
  turn_on_emo_listen_switch = tk::make("ttk::checkbutton", params_frame, {"-style", toggle, "-variable", switch_var});
  wait_check_lable = tk::make("ttk::label", params_frame, {"-text", "开启训练模式:"});
  switch_var_wait_check = new_var(params.wait_check);
  wait_check_switch =
      tk::make("ttk::checkbutton", params_frame, {"-style", toggle, "-variable", switch_var_wait_check});
  tk::add_tooltip(params_frame,
                  "开启训练模式后，AI将根据您提前设置好的知识库和信息库生成消息等待您的编辑和发送。\n"
                  "编辑回复并点击“发送并添加到知识库”按钮后，您的AI机器人将越来越聪明！”");
  // The switches are the signed-in seller's: signed out, a click answers
  // and puts the switch back.
  for (auto [sw, name] : {std::pair{&turn_on_emo_listen_switch, &switch_var},
                          std::pair{&wait_check_switch, &switch_var_wait_check}})
    sw->on_command([this, name] {
      if (params.logined) return;
      // Tk has already flipped the variable when the command runs, so flipping it again restores
      // the old state: an off switch is set to 1 by the click and back to 0 here. The name is a
      // pointer to a member string, which outlives the loop.
      set_var(*name, !var(*name));
      ui_.info(main_window_, kTitle, account::kSignInToUse);
    });
  check_wait_lable = tk::make("ttk::label", params_frame, {"-text", "多少秒检查一次新消息:"});
  check_wait_entry = tk::make("ttk::entry", params_frame, {"-width", 10});
  check_wait_entry.call({"insert", 0, std::to_string(params.check_wait.load())});

  emo_listen_lable.grid({"-row", 1, "-column", 0, "-padx", 5, "-pady", 5});
  turn_on_emo_listen_switch.grid({"-row", 1, "-column", 1, "-padx", 5, "-pady", 5});
  check_wait_lable.grid({"-row", 3, "-column", 0, "-padx", 5, "-pady", 0});
  check_wait_entry.grid({"-row", 3, "-column", 1, "-padx", 5, "-pady", 0});
  wait_check_lable.grid({"-row", 6, "-column", 0, "-padx", 5, "-pady", 5});
  wait_check_switch.grid({"-row", 6, "-column", 1, "-padx", 5, "-pady", 5});
  platform_select_frame.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  params_frame.grid({"-row", 1, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  start_button.grid({"-row", 2, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});

  test_button = tk::make("ttk::button", frame,
                         {"-text", kTestText, "-style", tk::style("outline-success", "TButton"), "-padding", 0});
  test_button.on_command([this] { test(); });
  test_button.grid({"-row", 3, "-column", 0, "-padx", 5, "-pady", "0 3", "-sticky", "nsew"});

  params_frame.grid_columnconfigure(0, {"-weight", 2});
  frame.grid_columnconfigure(0, {"-weight", 1});
}

// The widgets are the source and params the copy: what the runner later sees is what stood on
// screen at the click. The emos are rebuilt from their settings and the notice number is emptied
// for the new run.
void StartFrame::update_params(bool test, std::function<void(const nlohmann::ordered_json&)> saved) {
  std::vector<std::string> selected;
  for (size_t i = 0; i < platform_vars.size() && i < platform_options.size(); ++i)
    if (var(platform_vars[i])) selected.push_back(platform_options[i]);
  params.selected_platforms.set(selected);
  // A start without a platform is recorded as a stop here, and start_after_save then refuses to go
  // on. A test needs no ticked platform, so it is exempt.
  if (selected.empty() && !test) params.stop("请先勾选目标接待平台");
  params.open_emo = var(switch_var);
  // Text that does not parse leaves the previous interval in place. The start and test paths have
  // already refused such text by then.
  if (auto cw = parse_check_wait(check_wait_entry.call({"get"}))) params.check_wait = *cw;
  params.notice_number.set("");
  params.emos.set(build_emos(params.emo_settings.value()));
  params.wait_check = var(switch_var_wait_check);
  // Off the GUI thread while the main window waits; the start goes on
  // whatever the save comes to (a failure is said in the monitor's log).
  auto alive = alive_;
  // The reply can come after the frame is gone, hence the alive test before the callback, which
  // uses the frame. That guard is also why start and test may pass lambdas holding a bare this. An
  // empty callback, the default argument, is skipped.
  account::save_settings(main_window_, params, {}, [alive, saved = std::move(saved)](const nlohmann::ordered_json& r) {
    if (*alive && saved) saved(r);
  });
}

// The out value is written only when the result is true. It does not reach params from here:
// update_params reads the entry again and stores it.
bool StartFrame::signed_in_and_interval_ok(int& check_wait) {
  if (!params.logined) {
    ui_.info(main_window_, kTitle, account::kSignInToUse);
    return false;
  }
  auto cw = parse_check_wait(check_wait_entry.call({"get"}));
  if (!cw) {
    ui_.warning(main_window_, kTitle, kBadInterval);
    return false;
  }
  check_wait = *cw;
  return true;
}

bool StartFrame::ensure_default_dataset_or_warn() {
  if (has_default_dataset(params.goods_settings.value())) return true;
  ui_.warning(main_window_, kTitle, "请前往配置默认知识库！");
  return false;
}

void StartFrame::finish_previous_run() {
  // A stop check still pending from the previous run: end that run now, so
  // that its windows and its notice do not mix with the new run's.
  if (!stop_watch_) return;
  // The watch number is cleared first, so checks of the old run still waiting in the GUI queue do
  // nothing.
  params.unwatch_reception(stop_watch_);
  stop_watch_ = 0;
  // A run that was stopped ends through check_stop_flag, so its reason is still shown; that call
  // sets a watch again and drops it on seeing the stop. A run without a stop just loses its
  // windows, with no notice.
  if (params.stop_flag) {
    check_stop_flag();
  } else {
    close_run_windows();
    set_stopped_buttons();
  }
}

// The old run is finished before update_params, because update_params can itself call params.stop,
// and that stop must not be mixed up with the old run's.
void StartFrame::start() {
  int check_wait = 0;
  if (!signed_in_and_interval_ok(check_wait)) return;
  finish_previous_run();
  update_params(false, [this](const nlohmann::ordered_json& saved) { start_after_save(saved); });
}

// Second half of start, run once the save has answered. Each failed check returns before the flags
// are cleared or a window is opened, so a refused start leaves nothing to undo.
void StartFrame::start_after_save(const nlohmann::ordered_json& saved) {
  if (!show_notice()) return;
  if (!ensure_default_dataset_or_warn()) return;
  auto selected = params.selected_platforms.get();
  // Account names may be missing only when WeChat is the sole platform. WeChat ticked together
  // with another platform is refused as long as no name is filled in.
  if (params.mynames.get().empty() && selected != std::vector<std::string>{"微信"}) {
    ui_.warning(main_window_, kTitle, "请在选择平台时填入正确的接待账号昵称全称（接待微信可不填）！");
    return;
  }
  if (selected.empty()) {
    ui_.warning(main_window_, kTitle, "请勾选接待平台后重新点击开始接待！");
    return;
  }
  // Every check has passed: reception may run.
  params.pause_flag = false;
  // Cleared before the runner starts: a flag left from the last stop would make the check at the
  // end of show_run close the new run at once. A stop raised after this line belongs to the new
  // run.
  params.stop_flag = false;
  begin_run();
  open_listen_window();
  // Comes after open_listen_window, which points the logger at the new log panel; earlier, the
  // warning would miss the panel of this run.
  tell_unsaved(saved);
  runner->start();
  if (params.wait_check) open_check_msg_window();
  show_run(State::receiving);
}

void StartFrame::test() {
  int check_wait = 0;
  if (!signed_in_and_interval_ok(check_wait)) return;
  finish_previous_run();
  update_params(true, [this](const nlohmann::ordered_json& saved) { test_after_save(saved); });
}

void StartFrame::test_after_save(const nlohmann::ordered_json& saved) {
  // Replaces the ticked platforms that update_params has just put in params. The boxes keep their
  // ticks, and the next start reads them again.
  params.selected_platforms.set({"测试"});
  if (!ensure_default_dataset_or_warn()) return;
  params.pause_flag = false;
  params.stop_flag = false;
  begin_run();
  open_test_window();
  open_listen_window();
  tell_unsaved(saved);
  runner->start();
  if (params.wait_check) open_check_msg_window();
  // The monitor and perhaps the review window were opened after the chat, so the focus is given
  // back to the window the seller types in.
  if (test_window.exists()) test_window.focus();
  show_run(State::testing);
}

void StartFrame::begin_run() {
  // The review window of the new run starts with an empty reply box, not
  // with the last reply of the previous one.
  params.msg_for_send.set("");
}

// The buttons of a run, then the stop check, last: a run that a listener
// has already ended meanwhile (a platform that cannot be served stops
// reception at once, while the windows still open) ends here, in this
// same turn, whatever the steps before did.
void StartFrame::show_run(State state) {
  // The one place where state_ leaves stopped. When find_windows answers false, the buttons stay
  // as they were and the monitor window is closed again.
  if (listen_frame->find_windows()) {
    arrange_run_windows();
    start_button.configure({"-text", kRunningText, "-style", "Grey.TButton"});
    start_button.on_command([this] { stop(); });
    if (state == State::testing) {
      test_button.configure({"-text", kTestingText, "-style", tk::style("outline-secondary", "TButton")});
      test_button.on_command([this] { stop(); });
    } else {
      // A test beside a running reception is not offered.
      test_button.configure({"-state", "disabled"});
    }
    state_ = state;
  } else if (listen_window.exists()) {
    listen_window.destroy();
  }
  // finish_previous_run left no watch behind, so this call also sets the watch of the new run.
  check_stop_flag();
}

// The switches and platforms chosen go on for this run when the service did
// not take them: the seller reads why in the monitor's log.
void StartFrame::tell_unsaved(const nlohmann::ordered_json& saved) {
  if (account::is_done(saved)) return;
  params.logger->warning("接待设置未能保存至云端（" + account::failure_message(saved, account::kSaveFailed) +
                         "），本次接待按当前设置进行");
}

// Can run while the widgets are already destroyed, hence the exists tests; state_ is set to
// stopped either way. The normal state undoes the disabling of the test button during a reception.
void StartFrame::set_stopped_buttons() {
  if (start_button.exists()) {
    start_button.configure({"-text", kStartText, "-style", "Success.TButton"});
    start_button.on_command([this] { start(); });
  }
  if (test_button.exists()) {
    test_button.configure({"-text", kTestText, "-style", tk::style("outline-success", "TButton"), "-state", "normal"});
    test_button.on_command([this] { test(); });
  }
  state_ = State::stopped;
}

// Only raises the stop and resets the buttons. The windows close and the notice appears in
// check_stop_flag, which the watch posts to the GUI thread. If the seller clicks start before
// that, stop_watch_ is still set and finish_previous_run does the closing.
void StartFrame::stop() {
  params.stop("已主动停止接待");
  set_stopped_buttons();
}

void StartFrame::close_run_windows() {
  // The handles are emptied as well as the windows destroyed, so the close handler of an old chat
  // no longer finds its window equal to test_window.
  for (tk::Widget* w : {&listen_window, &check_msg_window, &test_window}) {
    if (w->exists()) w->destroy();
    *w = tk::Widget();
  }
  // The views of the closed windows take no more lines or chats.
  if (log_panel.logger && params.logger->target() == log_panel.logger) params.logger->clear_target();
  // Only the pointer in params is dropped. The member test_frame keeps its panel until
  // open_test_window moves it to the retired ones.
  params.test_frame = nullptr;
}

// While reception runs the check comes again with every reception event (a
// stop from anywhere, a sign-out), on the GUI thread, instead of every second.
void StartFrame::check_stop_flag() {
  // The watch comes first: a stop between the look below and the watch
  // would otherwise go unseen.
  if (!stop_watch_) {
    auto alive = alive_;
    // The watcher does no work itself but posts the check to the GUI thread, where widgets may be
    // touched. Several events may queue up: the first that finds a stop sets stop_watch_ to 0, and
    // the rest return without a second notice.
    stop_watch_ = params.watch_reception([this, alive] {
      tk::App::post([this, alive] {
        if (*alive && stop_watch_) check_stop_flag();
      });
    });
  }
  // A sign-out is turned into a stop with its own reason, so the steps below handle both alike.
  if (!params.logined) params.stop("已退出登录");
  auto [stopped, reason] = params.stop_state();
  if (!stopped) return;
  // The watch is dropped before the windows close and the notice opens, so an event arriving
  // meanwhile cannot start the same ending again.
  params.unwatch_reception(stop_watch_);
  stop_watch_ = 0;
  set_stopped_buttons();
  close_run_windows();
  NotionArgs a;
  a.master = main_window_;
  a.msg = reason;
  a.title = kTitle;
  a.height = 5;
  a.alert = true;
  ui_.notion(a);
}

// Asks once for each notice whose platform is selected. Only the help button ends the start, after
// opening the help page; another answer moves on to the next notice. The part after the colon in a
// button text is not in the answer compared below.
bool StartFrame::show_notice() {
  auto selected = params.selected_platforms.get();
  for (const auto& n : setup_notices()) {
    if (std::find(selected.begin(), selected.end(), n.platform) == selected.end()) continue;
    std::string answer = ui_.question(main_window_, "重要提示", n.message,
                                      {n.help_button + ":info", std::string("继续接待:success")}, true);
    if (answer == n.help_button) {
      ui_.open_url(params.document_url_prefix.get() + n.page);
      return false;
    }
  }
  return true;
}

void StartFrame::open_listen_window() {
  listen_window = tk::toplevel(main_window_);
  tk::wm_title(listen_window, title_prefix(params.title.get()) + "-监听窗口");
  listen_frame = parts_.listen_frame(listen_window, params);
  listen_frame->frame().grid({"-row", 0, "-column", 0, "-sticky", "nsew", "-padx", 0, "-pady", 0});
  log_panel = parts_.logger_frame(listen_window);
  log_panel.frame.grid({"-row", 2, "-column", 0, "-sticky", "nsew", "-padx", 0, "-pady", 0});
  // From here on log lines go to this window's panel. close_run_windows takes the target away
  // again, but only if it is still this panel.
  params.logger->set_target(log_panel.logger);
  // Where the monitor has followed a chat window over the review window,
  // the review window moves clear of it.
  auto alive = alive_;
  listen_frame->when_followed([this, alive] {
    if (*alive) clear_review_window();
  });
  // On a screen lower than the monitor asks, the log view gives way.
  listen_window.grid_columnconfigure(0, {"-weight", 1});
  listen_window.grid_rowconfigure(2, {"-weight", 1});
  tk::wm_set_topmost(listen_window, true);
  widgets::keep_on_screen(listen_window);
}

void StartFrame::open_check_msg_window() {
  check_msg_window = tk::toplevel(main_window_);
  tk::wm_title(check_msg_window, title_prefix(params.title.get()) + "-训练窗口");
  check_msg_frame = parts_.check_msg_frame(check_msg_window, params);
  check_msg_frame.frame.grid({"-row", 0, "-column", 0, "-padx", 0, "-pady", 0, "-sticky", "nsew"});
  check_msg_window.grid_rowconfigure(0, {"-weight", 1});
  check_msg_window.grid_columnconfigure(0, {"-weight", 1});
  if (check_msg_frame.object) tk::keep_with(check_msg_window, check_msg_frame.object);
  // A first position only: show_run then lays the windows of the run side by side.
  center_child_window(check_msg_window);
}

void StartFrame::open_test_window() {
  test_window = tk::toplevel(main_window_);
  tk::wm_title(test_window, "AI客服效果测试");
  // The panel is kept before the next line overwrites it, since the listener of an earlier test
  // may still be reading the old chat.
  if (test_frame.object) retired_test_frames_.push_back(test_frame);
  test_frame = parts_.chat_test_frame(test_window, params);
  test_frame.frame.pack({"-fill", "both", "-expand", 1});
  // Its close box ends the test as "停止测试" does.
  auto alive = alive_;
  const tk::Widget chat = test_window;
  tk::wm_on_close(test_window, [this, alive, chat] {
    // During a test, closing the current chat is a stop, and the stop check then destroys the
    // window. If the test has already ended, or the window belongs to an earlier run, it is
    // destroyed directly. The captured handle tells the two windows apart.
    if (*alive && test_window == chat && state_ == State::testing) stop();
    else if (chat.exists()) chat.destroy();
  });
  if (test_frame.object) tk::keep_with(test_window, test_frame.object);
  center_child_window(test_window);
}

// Collects the numbers for the layout functions, which then need no widgets. Fields of a window
// that is not open keep their defaults, and the chat and review flags say which ones count.
RunWindowSizes StartFrame::run_window_sizes() const {
  auto& app = tk::App::get();
  // Requested sizes are settled in Tk's idle work; without this a window just built could still
  // report its size from before its content.
  app.update_idletasks();
  // The least size a window's content gave it (wm minsize).
  auto least = [&](const tk::Widget& w, int& width, int& height) {
    // The answer is a list of width and height: "320 200" gives 320 and 200. Anything else falls
    // back to 1, Tk's own default minimum.
    auto v = tk::split_list(app.call({"wm", "minsize", w.path()}));
    width = v.size() == 2 ? std::atoi(v[0].c_str()) : 1;
    height = v.size() == 2 ? std::atoi(v[1].c_str()) : 1;
  };
  RunWindowSizes s;
  const widgets::ScreenRoom room = widgets::screen_room(listen_window);
  s.area_x = room.area.x;
  s.area_y = room.area.y;
  s.screen_width = room.area.width;
  s.screen_height = room.area.height;
  s.max_width = room.max_width;
  s.max_height = room.max_height;
  s.frame = {room.frame.left, room.frame.top, room.frame.right, room.frame.bottom};
  s.monitor_width = listen_window.winfo_int("reqwidth");
  s.monitor_height = listen_window.winfo_int("reqheight");
  int unused = 0;
  least(listen_window, s.monitor_least_width, unused);
  s.chat = test_window.exists();
  if (s.chat) {
    s.chat_width = test_window.winfo_int("reqwidth");
    s.chat_height = test_window.winfo_int("reqheight");
    least(test_window, s.chat_least_width, s.chat_least_height);
    const tk::Widget& input = test_frame.keep_shown;
    const bool has_input = !input.empty() && input.exists();
    // The input row must not be cut off: with a minimum of 300 and a row asking for 420, the least
    // width becomes 420. The kept height adds the space wanted above the row, so 60 and 100 give
    // 160.
    if (has_input) s.chat_least_width = std::max(s.chat_least_width, input.winfo_int("reqwidth"));
    s.chat_input_height = has_input ? input.winfo_int("reqheight") : 0;
    s.chat_kept_height = s.chat_input_height + test_frame.keep_shown_above;
  }
  s.review = check_msg_window.exists();
  if (s.review) {
    s.review_width = check_msg_window.winfo_int("reqwidth");
    s.review_height = check_msg_window.winfo_int("reqheight");
    least(check_msg_window, s.review_least_width, s.review_least_height);
  }
  return s;
}

namespace {

void place_window(const tk::Widget& w, const WindowPlace& r) {
  // geometry_text takes the size first and the position second, while WindowPlace is filled
  // position first; keep the order when changing either.
  tk::wm_set_geometry(w, widgets::geometry_text(r.width, r.height, r.x, r.y));
}

}  // namespace

void StartFrame::arrange_run_windows() {
  if (!listen_window.exists()) return;
  const RunWindowSizes s = run_window_sizes();
  // The namespace must be named, because the member function of the same name hides the free one.
  // The same holds for clear_review_window and center_child_window below.
  const RunWindowPlaces p = apps::arrange_run_windows(s);
  if (s.chat) place_window(test_window, p.chat);
  if (s.review) place_window(check_msg_window, p.review);
  place_window(listen_window, p.monitor);
}

void StartFrame::clear_review_window() {
  if (!listen_window.exists() || !check_msg_window.exists()) return;
  const RunWindowSizes s = run_window_sizes();
  RunWindowPlaces now;
  auto where = [](const tk::Widget& w, WindowPlace& place) {
    auto g = widgets::window_geometry(w);
    if (g) place = {g->x, g->y, g->width, g->height};
    return g.has_value();
  };
  // The new places are worked out from where the windows stand now, so if one geometry cannot be
  // read, nothing is moved.
  if (!where(listen_window, now.monitor) || !where(check_msg_window, now.review)) return;
  if (s.chat && !where(test_window, now.chat)) return;
  // An empty result means nothing has to move. Otherwise the review window gets a new place, and
  // the monitor only when the result holds one for it.
  if (auto move = apps::clear_review_window(s, now)) {
    if (move->monitor) place_window(listen_window, *move->monitor);
    place_window(check_msg_window, move->review);
  }
}

void StartFrame::open_last_set_window(int idx) {
  // Capturing by reference is fine here, as open_setting_window calls the maker before it returns
  // and does not keep it.
  open_setting_window(idx, "接待设置", [&](const tk::Widget& win) {
    return parts_.last_set_frame(win, params, platform_options.at(idx));
  });
}

void StartFrame::open_wechat_setting_window(int idx) {
  open_setting_window(idx, "微信接待设置",
                      [&](const tk::Widget& win) { return parts_.wechat_setting_frame(win, params); });
}

// A platform's settings open when its box is ticked, and only for a
// signed-in seller with a default knowledge base; otherwise the box is
// cleared again with a notice. They show the account's data, so they close
// at sign-out.
void StartFrame::open_setting_window(int idx, const std::string& title,
                                     const std::function<Panel(const tk::Widget&)>& make) {
  // The command runs after Tk has changed the variable, so a set value means the box was just
  // ticked. Unticking ends here.
  if (!var(platform_vars.at(idx))) return;
  auto untick = [&] {
    // The box gets a fresh variable set to 0. The vector and the widget must change together, or
    // update_params would read a variable the box no longer shows.
    platform_vars[idx] = new_var(false);
    platform_checkbuttons[idx].configure({"-variable", platform_vars[idx]});
  };
  if (!params.logined) {
    ui_.info(main_window_, kTitle, account::kSignInToUse);
    untick();
    return;
  }
  if (!has_default_dataset(params.goods_settings.value())) {
    NotionArgs a;
    a.master = main_window_;
    a.msg = kNoDataset;
    ui_.notion(a);
    untick();
    return;
  }
  tk::Widget win = tk::toplevel(main_window_);
  tk::wm_title(win, title);
  account::close_at_sign_out(win);
  Panel p = make(win);
  p.frame.grid({"-row", 0, "-column", 0, "-padx", 0, "-pady", 0, "-sticky", "nsew"});
  win.grid_rowconfigure(0, {"-weight", 1});
  win.grid_columnconfigure(0, {"-weight", 1});
  if (p.object) tk::keep_with(win, p.object);
  center_child_window(win);
}

void StartFrame::center_child_window(const tk::Widget& window) {
  auto& app = tk::App::get();
  // Lets Tk work out the window's size from its content first, so the centring has a settled size
  // to go by.
  app.update_idletasks();
  apps::center_child_window(main_window_, window);
}

}  // namespace lq::apps
