/*
 * Runs the program's root window from the loading indicator to the end of the run. A worker thread
 * loads the start-up data, then the GUI thread builds the panels and starts a repeating notice
 * timer and, if enabled, a hot-key thread. Threads hand their window work back as callbacks that
 * hold a copy of alive_ and test it before touching this object. An end goes through stop() for a
 * closed window or last_words() for a lost display or a signal; shutdown(), called by the
 * destructor, then stops and joins the threads.
 */
#include "apps/main/main_window.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include <nlohmann/json.hpp>

#include "apps/account/logic.h"
#include "apps/main/logic.h"
#include "config/deploy.h"
#include "params/params.h"
#include "platform/platform.h"
#include "requset_data/http.h"
#include "tk/styles.h"
#include "tools/text.h"
#include "utils/chatlog_tools.h"
#include "utils/gust_manage.h"
#include "widgets/exchange.h"
#include "widgets/load_frame.h"

namespace lq::apps {

using ojson = nlohmann::ordered_json;

namespace {

// Fills just the handlers left empty, so a caller can replace one dialog and keep the defaults for
// the others.
void fill_ui(Ui& ui) {
  Ui d = default_ui();
  if (!ui.info) ui.info = d.info;
  if (!ui.warning) ui.warning = d.warning;
  if (!ui.error) ui.error = d.error;
  if (!ui.question) ui.question = d.question;
  if (!ui.open_url) ui.open_url = d.open_url;
  if (!ui.copy_to_clipboard) ui.copy_to_clipboard = d.copy_to_clipboard;
  if (!ui.notion) ui.notion = d.notion;
}

// A whole number from a notice field (a number or its text).
int int_field(const ojson& n, const char* key) {
  // A missing key throws here, and get_notion() then skips the whole notice.
  const ojson& v = n.at(key);
  if (v.is_number_integer()) return v.get<int>();
  // A fraction is cut off, not rounded: 12.7 gives 12.
  if (v.is_number()) return static_cast<int>(v.get<double>());
  if (v.is_string()) {
    auto p = parse_whole_number(v.get<std::string>());
    if (p) return static_cast<int>(*p);
  }
  throw std::invalid_argument(std::string("通知字段无效：") + key);
}

// Null becomes empty text and other kinds become their JSON text, so the id 7 and the id "7" both
// give 7 as text. A missing key still throws.
std::string text_field(const ojson& n, const char* key) {
  const ojson& v = n.at(key);
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return v.dump();
}

}  // namespace

// Puts up the loading indicator and leaves the loading itself to a callback of the event loop.
// alive_ is shared with such callbacks because they can still be queued when this object is gone.
MainWindow::MainWindow(Params& params_, Options options)
    : params(params_), window(tk::root()), options_(std::move(options)),
      alive_(std::make_shared<std::atomic<bool>>(true)),
      runner_(std::make_shared<runner::Runner>(params, runner::Runner::Options{options_.parts.adapters, nullptr, nullptr})) {
  fill_ui(options_.ui);
  auto& app = tk::App::get();
  if (!options_.title.empty()) tk::wm_title(window, options_.title);
  if (!options_.iconphoto.empty()) {
    std::string img;
    // A picture that cannot be loaded leaves the icon as it was and does not stop the start.
    if (app.try_call({"image", "create", "photo", "-file", options_.iconphoto}, &img))
      app.try_call({"wm", "iconphoto", window.path(), "-default", img});
  }
  load_frame = std::make_shared<widgets::LoadFrame>(window);
  load_frame->frame.grid({"-row", 0, "-column", 0});
  updating = false;
  // Failures of code the event loop runs go to the error log, and to the
  // seller in Chinese where they must know; never to Tk's own dialog.
  app.set_background_error([error = options_.ui.error](const std::string& message, const std::string& trace) {
    try {
      std::filesystem::create_directories(tools::erro_path());
      // Logged before the test below, so failures the seller is not told of are on record as well.
      tools::save_erro(background_error_text(message, trace));
    } catch (const std::exception& e) {
      std::cerr << "error log: " << e.what() << "\n" << message << "\n";
    }
    static bool telling = false;  // one box at a time: a box runs the event loop
    if (!seller_must_know(message) || telling || !error) return;
    telling = true;
    // An exception from the box is swallowed, because leaving here early would keep the flag set
    // and silence each later message.
    try {
      error(tk::root(), "错误提示", kBackgroundError);
    } catch (...) {
    }
    telling = false;
  });
  center_window();
  auto alive = alive_;
  app.after(0, [this, alive] {
    if (*alive) load_window();
  });
}

// alive_ goes false first, so callbacks still queued return without using the members. The
// background handler and the notice timer are removed before shutdown() waits for the threads.
MainWindow::~MainWindow() {
  *alive_ = false;
  if (tk::App::exists()) tk::App::get().set_background_error(nullptr);
  if (notion_timer_ && tk::App::exists()) tk::App::get().after_cancel(notion_timer_);
  shutdown();
  // Cleared only while it still points here, so a window registered later is left in place.
  if (params.main_window.load() == this) params.main_window = nullptr;
}

// A started thread stays joinable until shutdown() joins it, so a second call does not load again.
void MainWindow::load_window() {
  if (loading_thread_.joinable() || closed_) return;
  loading_thread_ = std::thread([this] { init_data_thread(); });
}

// Runs on loading_thread_. Failures are caught here because an exception leaving a thread ends the
// program.
void MainWindow::init_data_thread() {
  // An own reference keeps the indicator's object alive for the callbacks below, whatever becomes
  // of the member.
  auto lf = load_frame;
  // Closing the window ends a loading request in flight.
  lq::requset_data::http::AbortWhen abort([this] { return params.main_window_closed.load(); });
  try {
    params.init_data([lf](const std::string& amount) { lf->change_text(amount); });
  } catch (const std::exception& e) {
    // The panels are built all the same, with what loading left.
    std::cerr << "start-up loading failed: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "start-up loading failed\n";
  }
  // Through the indicator, behind its last amount.
  auto alive = alive_;
  lf->after(0, [this, alive] {
    if (*alive) show_main_window();
  });
}

void MainWindow::show_main_window() {
  // The window may have been closed between the posting of this call and its run.
  if (closed_ || !window.exists()) return;
  tk::wm_title(window, params.title.get());
  if (load_frame && load_frame->frame.exists()) load_frame->frame.destroy();
  create_widgets();
  // Centred a second time, since the panels give the window another size than the indicator had.
  center_window();
  ready_ = true;
  start_listen();
  if (params.start_failed)
    options_.ui.error(window, "温馨提示",
                      "网络请求失败，请检查网络是否通畅。\n并且关闭加速器、科学上网等软件后重新启动栖蓝智能软件！");
  tell_start_sign_in();
}

// The start-up's own sign-in: entries of the record that were set aside are
// said; a sign-in that could not read the account's data (or the answer) is
// said, and offered again, off the GUI thread.
void MainWindow::tell_start_sign_in() {
  if (closed_ || !window.exists()) return;
  // Each retry stores its result in start_sign_in and calls this method again, so the question
  // returns until a result no longer asks for a retry or the seller gives another answer.
  const params::SignInResult r = params.start_sign_in.get();
  if (r.done() && !r.warnings.empty()) options_.ui.info(window, "提示", account::with_warnings("已自动登录", r.warnings));
  if (!r.retry) return;
  if (options_.ui.question(window, "提示", r.message, {"重试:primary", "稍后登录:secondary"}, true) != "重试") return;
  auto alive = alive_;
  // The work captures params and not this object, since it runs off the GUI thread; the window is
  // touched in the second callback, after its alive test.
  widgets::run_exchange<params::SignInResult>(
      window, {"正在登录，请稍候...", account::kSignInLimit}, [&p = params] { return p.sign_in_saved(); },
      [this, alive](params::SignInResult again) {
        if (!*alive) return;
        params.start_sign_in.set(again);
        if (again.done() && options_.parts.signed_in) options_.parts.signed_in(userframe);
        tell_start_sign_in();
      });
}

// Lays out three columns: account and links at the left, data pools and emotion levels in the
// middle, keywords and the start frame at the right. Widgets made with a column's frame as parent
// are placed by that frame's own grid, so their row numbers are independent of the other columns.
void MainWindow::create_widgets() {
  WindowParts& parts = options_.parts;
  left_frame = tk::make("ttk::frame", window);
  userframe = parts.user_frame(left_frame, params);
  qrframe = parts.qr_frame(left_frame, params.wechat_url.get(), params.wechat_lable.get(), 3, false);
  userframe.frame.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "new"});
  qrframe.frame.grid({"-row", 1, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "new"});
  left_frame.grid({"-row", 0, "-column", 0, "-padx", 0, "-pady", 0, "-sticky", "new"});

  right_frame = tk::make("ttk::frame", window);
  middle_frame = tk::make("ttk::frame", window);
  mydata_pool = parts.my_data_pools(middle_frame, params);
  data_pool_frame = parts.data_pool_frame(middle_frame, params);
  // The start frame shares this window's runner, which lets last_words() and shutdown() wait for
  // the listeners started there.
  start_frame = std::make_shared<StartFrame>(right_frame, params, window, parts, options_.ui, runner_);
  emo_level_frame = parts.emo_level_frame(middle_frame, params);
  keywords_frame = parts.keywords_frame(right_frame, params);
  keywords_replace_frame = parts.keywords_replace_frame(right_frame, params);

  open_chatlog_button = tk::make("ttk::button", left_frame,
                                 {"-text", "打开历史数据报表", "-style", tk::style("outline-dark", "TButton"),
                                  "-padding", 0});
  // The address is read when the button is pressed, so a value set after the panels were built is
  // used.
  open_chatlog_button.on_command([this] { options_.ui.open_url(params.chatlog_url.get()); });

  open_chatlog_button.grid({"-row", 3, "-column", 0, "-padx", 5, "-pady", "0 3", "-sticky", "nsew"});
  mydata_pool.frame.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "new"});
  data_pool_frame.frame.grid({"-row", 1, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "new"});
  emo_level_frame.frame.grid({"-row", 2, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "new"});
  keywords_frame.frame.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "new"});
  keywords_replace_frame.frame.grid({"-row", 1, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "new"});
  start_frame->frame.grid({"-row", 2, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "new"});
  middle_frame.grid({"-row", 0, "-column", 1, "-padx", 0, "-pady", 0, "-sticky", "new"});
  right_frame.grid({"-row", 0, "-column", 2, "-padx", 0, "-pady", 0, "-sticky", "new"});

  document_button = tk::make("ttk::button", qrframe.frame,
                             {"-text", "点击查看操作教程", "-style", tk::style("outline-danger", "TButton")});
  document_button.on_command([this] { open_url_and_copy(params.document_url.get()); });
  document_button.grid({"-row", 0, "-column", 1, "-padx", 5, "-pady", 5, "-sticky", "ew"});
  video_button = tk::make("ttk::button", qrframe.frame,
                          {"-text", "点击查看视频演示", "-style", tk::style("outline-warning", "TButton")});
  video_button.on_command([this] { open_url_and_copy(params.video_url.get()); });
  video_button.grid({"-row", 1, "-column", 1, "-padx", 5, "-pady", 5, "-sticky", "ew"});

  // Published last, so whoever finds the window through params also finds its panels built.
  params.main_window = this;
}

// Places the window at the middle of the screen: 1000 pixels wide on a screen of 1920, it gets x =
// 960 - 500 = 460.
void MainWindow::center_window() {
  auto& app = tk::App::get();
  // Without this the sizes read below could predate layout work still pending.
  app.update_idletasks();
  int w = window.winfo_int("width"), h = window.winfo_int("height");
  // Tk reports 1 for a window not yet mapped; the size it asks for stands in then.
  if (w <= 1 || h <= 1) {
    w = window.winfo_int("reqwidth");
    h = window.winfo_int("reqheight");
  }
  int sw = window.winfo_int("screenwidth"), sh = window.winfo_int("screenheight");
  int x = sw / 2 - w / 2, y = sh / 2 - h / 2;
  // Gives a position without a size, so the window goes on fitting itself to its content.
  tk::wm_set_geometry(window, "+" + std::to_string(x) + "+" + std::to_string(y));
  widgets::keep_on_screen(window);
}

void MainWindow::start_listen() {
  get_notion();
  if (options_.hot_key) start_key_listen();
}

void MainWindow::open_url_and_copy(const std::string& url) {
  if (url.empty()) {
    options_.ui.info(window, "提示", kNoLinkText);
    return;
  }
  // Copied before the browser is called, so the address is at hand even if no page opens.
  options_.ui.copy_to_clipboard(url);
  options_.ui.open_url(url);
  options_.ui.info(window, "提示",
                   "已唤起浏览器跳转操作教程网页。\n对应网址(" + url +
                       ")已复制到剪贴板，如若未成功跳转请自行前往浏览器地址栏粘贴访问");
}

// Stops reception before the window goes. The main_window_closed flag also aborts a loading
// request in flight, through the AbortWhen in init_data_thread(). The threads are not joined here
// but in shutdown().
void MainWindow::stop() {
  params.stop("已为您停止接待");
  params.main_window_closed = true;
  closed_ = true;
  if (window.exists()) window.destroy();
}

void MainWindow::display_lost(std::chrono::steady_clock::time_point ends_at) {
  last_words(kDisplayLostText, ends_at);
}

void MainWindow::signalled(int signal, std::chrono::steady_clock::time_point ends_at) {
  last_words(signal_end_text(signal), ends_at);
}

// The deadline for chat records lies kEndNoteTime before the end, which leaves that time for the
// entry in the error log.
void MainWindow::end_begins(std::chrono::steady_clock::time_point ends_at) {
  utils::end_chat_records_by(ends_at - kEndNoteTime);
}

// Ends the run without a window call of its own, since the display may be gone. All waiting is
// measured against ends_at.
void MainWindow::last_words(const std::string& why, std::chrono::steady_clock::time_point ends_at) {
  params.stop("已为您停止接待");
  params.main_window_closed = true;
  // The stop ends the listeners' requests in flight; a reply already sent
  // writes its chat record before its listener ends (its wait for the chat
  // log ends in time, see end_begins). A listener whose own display
  // connection found the loss has written the record of its reply under
  // way and is not waited for: it stays where it is until the end.
  const auto replies_by = ends_at - kEndNoteTime - utils::kKeptLastTry;
  // The clamp turns a deadline already past into no wait at all, and a distant one into at most
  // kReplyGrace.
  runner_->wait_ended(std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     replies_by - std::chrono::steady_clock::now()),
                                 std::chrono::milliseconds(0), std::chrono::milliseconds(kReplyGrace)));
  // Comes after the wait, so that it covers records the replies just finished have left unwritten.
  write_kept_records();
  note_end_in_error_log(why);
}

// When the log cannot be written, the text goes to the error stream and the program's end
// continues.
void note_end_in_error_log(const std::string& why) {
  try {
    std::filesystem::create_directories(tools::erro_path());
    tools::save_erro(why);
  } catch (const std::exception& e) {
    std::cerr << "error log: " << e.what() << "\n" << why << "\n";
  }
}

// ------------------------------------------------------------ notices

bool MainWindow::check_version(const std::string& local_version, const std::string& version) {
  // The namespace qualifier is needed: without it the name would find this method, which would
  // call itself without end.
  return apps::check_version(local_version, version);
}

// Reads all fields before the notice opens, so a missing or invalid one throws with nothing shown
// yet.
void MainWindow::show_notion_record(const ojson& n) {
  NotionArgs a;
  a.master = window;
  a.title = text_field(n, "title");
  a.msg = text_field(n, "content");
  a.url = text_field(n, "url");
  if (!a.url.empty() && !tools::is_openable_url(a.url)) {
    // Only web addresses are opened from a notice.
    std::cerr << "notice link dropped, not an http or https address\n";
    a.url.clear();
  }
  // The text area is sized in lines and characters; keep it on the screen.
  a.height = std::clamp(int_field(n, "height"), 1, 40);
  // Out of range sizes are pulled in, not refused: a width of 500 becomes 120 and 0 becomes 10.
  a.width = std::clamp(int_field(n, "width"), 10, 120);
  options_.ui.notion(a);
}

// Handles at most one queued notice per tick and then arms the timer again. A notice that throws
// is logged and skipped, so it cannot end the chain of ticks.
void MainWindow::get_notion() {
  // The timer that led here has fired; zero keeps the destructor from cancelling an id no longer
  // pending.
  notion_timer_ = 0;
  ojson n;
  if (params.notion_queue.get(n)) {
    try {
      const ojson& id = n.at("id");
      bool readed = id.is_number_integer() ? utils::check_notion_id_readed(id.get<std::int64_t>())
                                           : utils::check_notion_id_readed(text_field(n, "id"));
      std::string type = n.at("type").get<std::string>();
      if (type == "once") {
        if (!readed) show_notion_record(n);
      } else if (type == "every_start") {
        std::string key = text_field(n, "id");
        // Looking up and adding the id happen in one update, so the list cannot change between the
        // two. The first notice with an id is shown, a repeat is not.
        bool first = params.readed_notions.update([&](std::vector<std::string>& ids) {
          if (std::find(ids.begin(), ids.end(), key) != ids.end()) return false;
          ids.push_back(key);
          return true;
        });
        if (first) show_notion_record(n);
      } else if (type == "update") {
        // Versions compare as numbers, so 1.2.10 is offered over 1.2.9. A text without three
        // whole-number parts throws BadVersion and the notice is skipped.
        if (check_version(params.version, n.at("version").get<std::string>())) open_update_window(n);
      } else {  // "always" and any other kind
        show_notion_record(n);
      }
    } catch (const std::exception& e) {
      std::string line = std::string("已跳过一条无法处理的通知：") + e.what();
      std::cerr << line << "\n";
      params.logger->warning(line);
    }
  }
  auto alive = alive_;
  // Armed after the handling, so the interval counts from the end of this tick.
  notion_timer_ = tk::App::get().after(options_.notion_interval_ms, [this, alive] {
    if (*alive && window.exists()) get_notion();
  });
}

void MainWindow::open_update_window(const ojson& notion) {
  // One update window at a time: a further update notice is dropped while this one is open.
  if (updating) return;
  // The fields are read before the toplevel is made, so a missing one throws without leaving an
  // empty window behind.
  std::string url = text_field(notion, "url"), version = notion.at("version").get<std::string>(),
              content = text_field(notion, "content");
  update_window = tk::toplevel(window);
  tk::wm_title(update_window, "版本更新");
  tk::wm_on_close(update_window, [this] { on_update_window_close(); });
  updating = true;
  UpdateFrame::Options o;
  // A certificate file given in the options takes precedence over the deployment's setting.
  o.ca_file = options_.update_ca_file.empty() ? config::current().get("update_ca_bundle", "")
                                              : options_.update_ca_file;
  o.download_folder = options_.download_folder;
  // The download thread is handed over with its cancel flag, so closing the update window need not
  // wait for it; shutdown() sets the flag and joins.
  o.adopt_thread = [this](std::thread t, std::shared_ptr<std::atomic<bool>> cancel) {
    std::lock_guard lk(downloads_mu_);
    downloads_.emplace_back(std::move(t), std::move(cancel));
  };
  update_frame = std::make_shared<UpdateFrame>(update_window, url, params, version, content, options_.ui, o);
  update_frame->frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew", "-padx", 0, "-pady", 0});
  center_child_window(update_window);
  // The grab comes last, once the window is filled and placed, and keeps input from the program's
  // other windows until it closes.
  update_window.grab_set();
}

// Clearing the updating flag is what lets a later notice open the window again.
void MainWindow::on_update_window_close() {
  if (update_window.exists()) update_window.destroy();
  update_frame.reset();
  updating = false;
}

void MainWindow::center_child_window(const tk::Widget& child) { apps::center_child_window(window, child); }

// ------------------------------------------------------------ hot-key

void MainWindow::notify_from_thread(const std::string& msg) {
  auto alive = alive_;
  // Callable from other threads: the notice is built and shown on the GUI thread, where the window
  // is tested again.
  tk::App::post([this, alive, msg] {
    if (!*alive || !window.exists()) return;
    NotionArgs a;
    a.master = window;
    a.msg = msg;
    options_.ui.notion(a);
  });
}

void MainWindow::start_key_listen() {
  if (listening_key_thread.joinable()) return;
  // Reset before the thread starts, because pause() reads it from that thread.
  last_event_time = 0;
  listening_key_thread = std::thread([this] { listening_key(); });
}

// Body of the hot-key thread. The key is owned by this function; hotkey_ merely lends it to
// shutdown(), under hotkey_mu_, so that its wait can be ended from outside.
void MainWindow::listening_key() {
  std::shared_ptr<platform::Backend> backend;
  std::unique_ptr<platform::HotKey> key;
  try {
    backend = platform::current();
    key = backend->register_hotkey(platform::kCtrl | platform::kAlt, platform::Key::s);
  } catch (const std::exception& e) {
    std::cerr << "hot-key: " << e.what() << "\n";
  }
  {
    std::lock_guard lk(hotkey_mu_);
    hotkey_ = key.get();
    // If shutdown() ran before the key was registered, it found no key to stop. Its request is
    // honoured here, as the wait below would otherwise block the join.
    if (key && hotkey_quit_) key->stop();
  }
  if (!key) {
    // The seller hears of a taken key combination; without a desktop there is just a line on the
    // error stream.
    if (backend && backend->name() != "none")
      notify_from_thread("暂停快捷键：CTRL+ALT+S已被占用！");
    else
      std::cerr << "hot-key: no desktop, Ctrl+Alt+S is not available\n";
    hotkey_ended_ = true;
    return;
  }
  hotkey_listening_ = true;
  for (;;) {
    platform::HotKeyWait w = key->wait();
    // The end of the loop comes first, whatever the reception state.
    if (w == platform::HotKeyWait::quit) {
      std::cout << "收到 WM_QUIT，退出监听循环" << std::endl;
      break;
    }
    if (w == platform::HotKeyWait::failed) {
      notify_from_thread("暂停快捷键：CTRL+ALT+S监听出错！，已取消监听，如需打开请重启软件");
      break;
    }
    if (!params.stop_flag) pause();  // while reception is stopped the press is dropped
    // Counts dropped presses too, since it stands outside the test above.
    ++hotkey_presses_;
  }
  {
    // Withdrawn before the key is destroyed at the function's end, so shutdown() cannot call
    // stop() on a dead object.
    std::lock_guard lk(hotkey_mu_);
    hotkey_ = nullptr;
  }
  hotkey_listening_ = false;
  hotkey_ended_ = true;
}

// Switches between paused and running, called from the hot-key thread.
void MainWindow::pause() {
  double now = params.clock().now_seconds();
  {
    std::lock_guard lk(pause_mu_);
    // Swallows key repeats: after a press at 10.0 s one at 10.3 s is ignored, and one at 10.5 s
    // counts. Ignored presses do not move the stored time, so a held key cannot extend the gap.
    if (now - last_event_time < 0.5) return;
    last_event_time = now;
  }
  if (!params.pause_flag) {
    params.logger->info("已暂停接待");
    params.pause_flag = true;
  } else {
    params.logger->info("开始接待");
    params.pause_flag = false;
  }
  // Comes after the flag has changed, so whatever it informs reads the new state.
  params.reception_event();
  auto alive = alive_;
  tk::App::post([this, alive] {
    if (!*alive || !start_frame || !start_frame->listen_frame) return;
    if (!start_frame->listen_window.exists()) return;  // no monitor open
    start_frame->listen_frame->check_pause();
  });
}

// Asks each thread to end before joining it. A repeated call is harmless to the joins, which skip
// threads already joined.
void MainWindow::shutdown() {
  // A sign-in or save under way ends at once (its outcome unknown).
  if (tk::App::exists()) widgets::end_exchanges();
  {
    std::lock_guard lk(hotkey_mu_);
    // Set under the same lock as the key's publication: either the key is already there and is
    // stopped here, or the thread sees the flag and stops it.
    hotkey_quit_ = true;
    if (hotkey_) hotkey_->stop();
  }
  if (listening_key_thread.joinable()) listening_key_thread.join();
  if (loading_thread_.joinable()) loading_thread_.join();
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> downloads;
  {
    std::lock_guard lk(downloads_mu_);
    // Taken out under the lock but joined after its release, so the lock is not held during the
    // waits.
    downloads.swap(downloads_);
  }
  // All flags are set before the first join, so the downloads wind down together and not one after
  // another.
  for (auto& d : downloads) *d.second = true;
  for (auto& d : downloads)
    if (d.first.joinable()) d.first.join();
  if (runner_) runner_->shutdown();
  // Runs last, when the threads above and the runner can no longer add records.
  write_kept_records();
}

// Makes a last attempt within kKeptRecordsGrace; records that remain unsaved are named in the
// error log with the reason, so their loss can be traced.
void MainWindow::write_kept_records() {
  const utils::LostChatRecords lost = utils::write_kept_chat_records(kKeptRecordsGrace);
  if (lost.count == 0) return;
  note_end_in_error_log("程序退出前仍有" + std::to_string(lost.count) + "条聊天记录未能保存（" + lost.reason + "）：\n" +
                        lost.named);
}

}  // namespace lq::apps
