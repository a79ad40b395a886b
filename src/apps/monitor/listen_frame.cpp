/*
 * Builds the widgets of the monitor strip and keeps them in step with state held in Params: the
 * pause flag, the registry of web accounts, the selected platforms. The constructor builds the
 * widgets first, then works out which window titles to follow, then makes a first following pass.
 * A registry change is posted to the GUI thread, where the account rows are rebuilt if the
 * registry differs from the cached copy. Buttons that ask for a browser only append a record to
 * params.drvers_for_add. The registry watch and the follow timer can fire late, so they hold a
 * copy of alive_ and test it before touching the object.
 */
#include "apps/monitor/listen_frame.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

#include "apps/account/logic.h"
#include "apps/account/save.h"
#include "apps/monitor/logic.h"
#include "apps/monitor/submit_erro_frame.h"
#include "params/params.h"
#include "params/settings_changes.h"
#include "platform/platform.h"
#include "tk/styles.h"
#include "tools/windows.h"
#include "widgets/exchange.h"
#include "widgets/form.h"
#include "widgets/logger_frame.h"
#include "widgets/scroll_frame.h"
#include "widgets/tip_top.h"

namespace lq::apps::monitor {

using ojson = nlohmann::ordered_json;

namespace {

using widgets::make_button;

// A registry handle as the window calls take it: text, a number written as
// text, or "" for an entry without a window.
std::string handle_text(const ojson& entry) {
  // The test for the key must come first: operator[] on a const json object has no defined result
  // for a missing key.
  if (!entry.is_object() || !entry.contains("handle")) return "";
  const ojson& h = entry["handle"];
  if (h.is_string()) return h.get<std::string>();
  if (h.is_number_integer()) return std::to_string(h.get<long long>());
  // A handle stored as 1234.0 gives "1234"; to_string on the double itself would give
  // "1234.000000".
  if (h.is_number()) return std::to_string(static_cast<long long>(h.get<double>()));
  return "";
}

// Room beside a labelled frame's caption: its borders and indent.
constexpr int kCaptionRoom = 20;

// The monitor's own size from "WxH+X+Y".
bool parse_geometry(const std::string& g, int& w, int& h) { return std::sscanf(g.c_str(), "%dx%d", &w, &h) == 2; }

}  // namespace

LocalListenFrame::LocalListenFrame(const tk::Widget& master_, Params& params_)
    : LocalListenFrame(master_, params_, {}, Options{}) {}

// alive_ has to exist before the body runs, because the bindings made here copy it and
// creat_weights ends in a refresh that reads it. With options.timers false neither the registry
// watch nor the follow timer is set up.
LocalListenFrame::LocalListenFrame(const tk::Widget& master_, Params& params_, const tk::Args& frame_options,
                                   Options options)
    : master(master_), params(params_), options_(std::move(options)), alive_(std::make_shared<bool>(true)) {
  frame = tk::make("ttk::frame", master, frame_options);
  // The two maps are not inverses: the first is keyed by the bare platform key ("pdd"), while the
  // second gives the web key ("pddweb").
  platform_dict = {{"doudian", "抖店"}, {"pdd", "拼多多"}, {"jingdong", "京东"}, {"xianyv", "闲鱼"}};
  platform_dict_reverse = {{"抖店", "doudianweb"}, {"拼多多", "pddweb"}, {"京东", "jingdongweb"}, {"闲鱼", "xianyvweb"}};
  params.reset_showing_drivers();
  // The window-open queue starts as an empty array, so requests still in it are not carried over
  // into this monitor.
  params.drvers_for_add.set(ojson::array());

  auto alive = alive_;
  Params* p = &params;
  // The log view goes with this window: whatever the reception threads log
  // afterwards is dropped, never written into a destroyed view.
  auto seen_target = std::make_shared<std::shared_ptr<Logger>>();
  // The log target is read once the event loop is idle, so a view set after this constructor
  // returns, but before that moment, is the one remembered.
  tk::App::get().after_idle([alive, p, seen_target] {
    if (*alive) *seen_target = p->logger->target();
  });
  master.bind("<Destroy>", [alive, p, seen_target, mpath = master.path()](const tk::Event& e) {
    // A binding on a toplevel also receives the events of the widgets inside it. Without this test
    // the destruction of any button would mark the whole monitor as gone.
    if (e.widget != mpath) return;
    *alive = false;
    auto target = p->logger->target();
    // This return also keeps the comparison below honest: if the idle callback never ran,
    // seen_target still holds null, and a null target must not count as ours.
    if (!target) return;
    // The view is ours if it is the one remembered at idle time, or if its text widget lies below
    // master. The added dot keeps ".mon" from claiming ".mon2.log.text".
    bool ours = target == *seen_target;
    if (auto* view = dynamic_cast<widgets::LoggerFrame*>(target.get()))
      ours = ours || view->text.path().rfind(mpath + ".", 0) == 0;
    if (ours) p->logger->clear_target();
  });
  // The frame can be destroyed while master lives on, so it clears the flag as well.
  frame.bind("<Destroy>", [alive, fpath = frame.path()](const tk::Event& e) {
    if (e.widget == fpath) *alive = false;
  });

  creat_weights();
  // The account rows follow the registry's changes as they are made.
  if (options_.timers) {
    // The watch callback only posts, since widgets may be rebuilt on the GUI thread alone. The
    // flag is tested inside the posted function because the monitor may go between the post and
    // its turn.
    registry_watch_ = params.watch_reception([this, alive] {
      tk::App::post([this, alive] {
        if (*alive) refresh_opend_drivers();
      });
    });
  }
  // Fills target_windows, which the test below, follow_own_windows and each following pass read;
  // the returned copy is not needed here.
  get_target_window();
  if (!target_windows.empty()) {
    find_windows = true;
    // The test chat is a window of ours: the monitor follows it when it
    // moves. The other platforms' windows are looked at every follow_ms.
    const auto selected = params.selected_platforms.get();
    // With only the test chat selected this is false and the moves of that window drive the
    // following. With the test chat and one more platform it is true, and the timer serves both.
    follow_by_timer_ = std::any_of(selected.begin(), selected.end(), [](const std::string& p) { return p != "测试"; });
    if (!follow_by_timer_ && options_.timers) follow_own_windows();
    // The first pass runs at once, and with the timer in use it also arms the next one.
    follow_target_window();
  } else {
    find_windows = false;
  }
}

// The flag is cleared first, so callbacks already posted find it false and return. A
// registry_watch_ of 0 means that no watch was made, and the timer is cancelled only while the Tk
// application still exists.
LocalListenFrame::~LocalListenFrame() {
  *alive_ = false;
  if (registry_watch_) params.unwatch_reception(registry_watch_);
  if (tk::App::exists()) {
    if (follow_timer_) tk::App::get().after_cancel(follow_timer_);
  }
}

// Binds the toplevels directly under the root whose titles match now; one opened later is not
// bound. The handler starts an ordinary pass, which goes by the window in the foreground and not
// by the one that sent the event.
void LocalListenFrame::follow_own_windows() {
  auto alive = alive_;
  for (const auto& w : tk::root().children()) {
    if (w.winfo("class") != "Toplevel") continue;
    if (!title_matches(tk::App::get().call({"wm", "title", w.path()}), target_windows)) continue;
    w.bind("<Configure>", [this, alive, path = w.path()](const tk::Event& e) {
      // Resizes of widgets inside the chat window arrive at this binding too, and the path
      // comparison drops them.
      if (*alive && e.widget == path) follow_target_window();
    });
  }
}

// Fills the grid of the frame from top to bottom: rows 0 to 3 stop the reception, 4 minimises the
// browsers, 5 holds the accounts and 6 the log caption. set_least_width adds a spacer in row 7 and
// measures the buttons, so it must come after all of them are made.
void LocalListenFrame::creat_weights() {
  frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew", "-padx", 0, "-pady", 0});
  frame.grid_columnconfigure(0, {"-weight", 1});
  // All four buttons stop the reception, so the two without text enlarge the area to click.
  // check_pause replaces the texts by index and needs the same order.
  const char* texts[4] = {"", "鼠标点击红色区域，可停止接待", "按下CTRL键+ALT键+S键可暂停接待", ""};
  for (int i = 0; i < 4; ++i) {
    tk::Widget b = make_button(frame, texts[i], "danger", {"-width", 40});
    b.on_command([this] { stop_listen(); });
    b.grid({"-row", i, "-column", 0, "-sticky", "nsew", "-padx", 0, "-pady", 0});
    stop_buttons.push_back(b);
  }
  iconfy_button = make_button(frame, "点击最小化所有已登录的浏览器窗口", "outline-secondary", {"-width", 40});
  iconfy_button.on_command([this] { iconfy_all_browser(); });
  iconfy_button.grid({"-row", 4, "-column", 0, "-sticky", "nsew", "-padx", 0, "-pady", 0});

  showing_drivers_label_frame = tk::make("ttk::labelframe", frame, {"-text", "已保存的接待账号（网页版）："});
  showing_drivers_label_frame.grid({"-row", 5, "-column", 0, "-sticky", "nsew", "-padx", 0, "-pady", 0});
  tk::add_tooltip(showing_drivers_label_frame,
                  "以浏览器模式接待时，接待账号的登录信息可保存，第一次时您以任何形式登录均可。下一次启动接待时将会尝试自动登录接"
                  "待账号，并且显示在这个位置。");
  size_t n = params.showing_drivers().size();
  showing_drivers_content_frame =
      std::make_shared<widgets::ScrollFrame>(showing_drivers_label_frame, drivers_canvas_height(n));
  showing_drivers_content_frame->frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew", "-padx", 0, "-pady", 0});
  showing_drivers_content_frame->set_container_size(0, 3);
  add_browser_button = make_button(showing_drivers_content_frame->content_frame, "点击添加接待账号", "success");
  add_browser_button.on_command([this] { open_add_browser_window(); });
  add_browser_button.grid({"-row", 0, "-column", 0, "-columnspan", 3, "-pady", 5, "-padx", "5 0", "-sticky", "nsew"});

  info_buttons = make_button(frame, "日志", "secondary", {"-width", 15});
  info_buttons.grid({"-row", 6, "-column", 0, "-sticky", "nsew", "-padx", 0, "-pady", 0});
  // The button serves as a caption, so it is disabled. A Tk binding does not depend on the
  // widget's state, so the right click bound below still arrives.
  info_buttons.configure({"-state", "disabled"});
  set_least_width();
  // The error-report collector is offered on the log caption's right click.
  auto alive = alive_;
  info_buttons.bind("<Button-3>", [this, alive](const tk::Event&) {
    if (*alive) open_erro_collecting_window();
  });
  tk::add_tooltip(info_buttons, "右键点击可上报错误信息");
  // The cache starts as an empty array, so with an empty registry this returns early and the add
  // button made above stays. Otherwise the content is cleared and built again with its rows.
  refresh_opend_drivers();
}

// The buttons ask for 40 characters (the log caption 15), the width the
// monitor asks for; where the windows of a run leave it less, they give way
// down to their texts, and the monitor's least width (wm minsize) is that
// of its widest text.
void LocalListenFrame::set_least_width() {
  auto& app = tk::App::get();
  // Requested widths are settled by Tk's idle work; without this call the widgets just placed
  // could still report old sizes.
  app.update_idletasks();
  std::vector<tk::Widget> buttons = stop_buttons;
  buttons.push_back(iconfy_button);
  buttons.push_back(info_buttons);
  // Must be read before the loop below takes the fixed widths away, since the spacer is made from
  // it.
  const int asked = frame.winfo_int("reqwidth");
  int least = 0;
  for (const tk::Widget& b : buttons) {
    // A width of 0 makes the button ask for just the room of its text, which is what is measured
    // next.
    b.configure({"-width", 0});
    least = std::max(least, b.winfo_int("reqwidth"));
  }
  // The labelled frame's caption counts as well. If the widest button needs 180 pixels and the
  // caption text measures 200, the least width is 200 + 20 = 220.
  const std::string caption_font = app.call({"ttk::style", "lookup", "TLabelframe.Label", "-font"});
  least = std::max(least, std::atoi(app.call({"font", "measure", caption_font.empty() ? "TkDefaultFont" : caption_font,
                                              showing_drivers_label_frame.cget("-text")})
                                        .c_str()) +
                              kCaptionRoom);
  // The width asked for stays: a strip as wide as the buttons were.
  tk::make("ttk::frame", frame, {"-width", asked, "-height", 0}).grid({"-row", 7, "-column", 0});
  // The minsize command works on toplevels only, so a monitor placed inside another widget gets no
  // lower limit.
  if (master.winfo("class") == "Toplevel") app.call({"wm", "minsize", master.path(), least, 1});
}

std::vector<std::string> LocalListenFrame::get_target_window() {
  // With no platform selected the list is empty, and the constructor then starts no following.
  target_windows = target_window_fragments(params.selected_platforms.get());
  return target_windows;
}

// One pass: if the foreground window's title contains one of the fragments, the monitor is set
// against its right edge. Any other foreground window leaves the monitor where it is. Whatever the
// outcome, the timer is armed again if it is in use.
void LocalListenFrame::follow_target_window() {
  if (!*alive_) return;
  bool moved = false;
  try {
    auto& desktop = platform::desktop();
    platform::WindowHandle h = desktop.foreground();
    auto info = platform::window_info(desktop, h);
    if (info && !info->title.empty()) {
      // Kept as text and compared after the move, so that followed_ is told only when the geometry
      // really changed.
      const std::string was = tk::wm_geometry(master);
      for (const auto& fragment : target_windows) {
        if (info->title.find(fragment) == std::string::npos) continue;
        int w = 0, hgt = 0;
        // Without a readable size the right-hand limit cannot be worked out, so the monitor stays
        // put in this pass.
        if (!parse_geometry(tk::wm_geometry(master), w, hgt)) break;
        // Frame against frame: the chat's is taken to be as ours.
        const widgets::ScreenRoom room = widgets::screen_room(master);
        const tk::Edges& f = room.frame;
        // With a frame of 8 pixels each side, a chat ending at 1200 gives x = 1208. On a work area
        // 1920 wide a monitor of 300 takes 316, so x is at most 1604, and a chat ending at 1700 is
        // partly covered.
        Position pos = follow_position(info->rect.right + f.right, info->rect.top - f.top,
                                       room.area.x + room.area.width, w + f.left + f.right);
        tk::wm_set_geometry(master, "+" + std::to_string(pos.x) + "+" + std::to_string(pos.y));
        widgets::keep_on_screen(master);  // level with a chat window lower down, the foot stays on the screen
      }
      moved = tk::wm_geometry(master) != was;
    }
  } catch (const std::exception&) {
    // A pass that fails is dropped; the next one comes all the same.
  }
  // The timer fires once and each pass arms the next. The test of follow_timer_ keeps a pass
  // called from elsewhere from starting a second chain.
  if (options_.timers && follow_by_timer_ && !follow_timer_) {
    auto alive = alive_;
    follow_timer_ = tk::App::get().after(options_.follow_ms, [this, alive] {
      if (!*alive) return;
      // Cleared before the pass, or the pass would take the timer for pending and the following
      // would end here.
      follow_timer_ = 0;
      follow_target_window();
    });
  }
  // Runs outside the try block and after the timer is armed, so an exception from the callback is
  // not swallowed and does not end the following.
  if (moved && followed_) followed_();
}

// Holds one callback: a later call replaces the earlier one, and an empty function turns the
// notice off.
void LocalListenFrame::when_followed(std::function<void()> moved) { followed_ = std::move(moved); }

void LocalListenFrame::check_pause() {
  // From another thread the call posts itself and returns at once. alive_ is copied on the calling
  // thread, so the monitor has to exist for the length of that call.
  if (!tk::App::on_gui_thread()) {
    auto alive = alive_;
    tk::App::post([this, alive] {
      if (*alive) check_pause();
    });
    return;
  }
  if (!*alive_) return;
  // The flag is read once, so that all four buttons show the same state even if it changes
  // meanwhile. shown_paused_ records that state for refresh_opend_drivers to compare with.
  bool paused = params.pause_flag.load();
  shown_paused_ = paused;
  const char* paused_texts[4] = {"", "已暂停接待，鼠标点击灰色区域，可停止接待", "按下CTRL键+ALT键+S键可开始接待", ""};
  const char* running_texts[4] = {"", "鼠标点击红色区域，可停止接待", "按下CTRL键+ALT键+S键可暂停接待", ""};
  for (size_t i = 0; i < stop_buttons.size() && i < 4; ++i) {
    if (!stop_buttons[i].exists()) continue;
    stop_buttons[i].configure({"-text", paused ? paused_texts[i] : running_texts[i], "-style",
                               tk::style(paused ? "secondary" : "danger", "TButton")});
  }
}

// Only passes the stop on to Params; the monitor window is not closed here.
void LocalListenFrame::stop_listen() { params.stop("已主动停止接待"); }

void LocalListenFrame::center_child_window(const tk::Widget& child) { widgets::center_child_window(master, child); }

void LocalListenFrame::open_erro_collecting_window() {
  // The window is made under the toplevel of master's parent, not under master, because Tk
  // destroys a window's children with it. The root has no parent and gives an empty text, in which
  // case "." is used.
  std::string parent_path = master.winfo("parent");
  tk::Widget parent(parent_path.empty() ? "." : parent_path);
  erro_collecting_window = tk::toplevel(parent.toplevel());
  tk::wm_title(erro_collecting_window, "上报错误信息获取奖励及加急处理");
  SubmitErroFrame::Options o;
  o.ui = options_.ui;
  // Takes the title fragments of every platform in the table, whether selected for this run or
  // not.
  o.title_fragments = all_target_fragments();
  erro_collecting_frame = std::make_shared<SubmitErroFrame>(erro_collecting_window, params.wechat_url.get(), o);
  erro_collecting_frame->frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  tk::keep_with(erro_collecting_window, erro_collecting_frame);
  center_child_window(erro_collecting_window);
}

// ---------------------------------------------------------------- accounts

void LocalListenFrame::refresh_opend_drivers() {
  // Rebuilds the account rows from a copy of the registry when it differs from the one last drawn.
  // Once the stop flag is set the rows stay as they are.
  if (!*alive_) return;
  if (params.stop_flag.load()) return;
  // A pause made elsewhere (an adapter's mouse guard) shows here as one
  // made from the main window does.
  if (params.pause_flag.load() != shown_paused_) check_pause();
  ojson registry = params.showing_drivers();
  // The whole registry is compared, so a change in any field of any entry, such as a new handle or
  // note, leads to a rebuild.
  if (registry == cached_showing_drivers) return;
  cached_showing_drivers = registry;
  auto& sf = *showing_drivers_content_frame;
  sf.canvas.configure({"-height", drivers_canvas_height(registry.size())});
  // The frame is emptied and the button lists with it, so that they hold no rows of the earlier
  // drawing. Afterwards index i in each of the three lists belongs to grid row i + 1, as row 0 is
  // the add button.
  sf.clear_frame();
  status_buttons.clear();
  delete_buttons.clear();
  edit_show_name_buttons.clear();
  add_browser_button = make_button(sf.content_frame, "点击添加接待账号", "success");
  add_browser_button.on_command([this] { open_add_browser_window(); });
  add_browser_button.grid({"-row", 0, "-column", 0, "-columnspan", 3, "-pady", 5, "-padx", "5 0", "-sticky", "nsew"});
  int row = 1;
  for (const ojson& entry : registry) {
    DriverRow d = describe_driver_row(entry);
    tk::Widget status = make_button(sf.content_frame, d.text, d.style);
    if (d.bring_to_front) {
      // The handle is fixed when the row is built. That is enough, because a changed handle
      // changes the registry and so brings a new row.
      std::string handle = handle_text(entry);
      status.on_command([handle] {
        try {
          tools::bring_window_to_front_by_handle(handle);
        } catch (const std::exception&) {
          // The window has gone; nothing to show.
        }
      });
    } else {
      // The handlers hold the entry by value, since registry is a local that ends with this
      // function.
      ojson copy = entry;
      status.on_command([this, copy] { add_drivers(copy); });
    }
    status.grid({"-row", row, "-column", 0, "-sticky", "nsew", "-padx", 5, "-pady", 1});
    tk::Widget del = make_button(sf.content_frame, "删除", "outline-danger");
    // Its removal and the save of the record after it, off the GUI thread
    // while the monitor waits; a save that failed is said in the log view
    // (the login is gone here, but the service still holds it).
    del.on_command([this, entry] {
      // The work function holds Params and the entry but not this monitor, so it touches no member
      // from the other thread.
      widgets::run_exchange(
          frame, {account::kSaving, account::kSaveLimit},
          [&p = params, entry] {
            const ojson reply = p.delete_web_cookies(entry);
            if (!account::is_done(reply))
              p.logger->warning("接待账号“" + text_of(entry, "name") + "”的删除未能保存至云端：" +
                                account::failure_message(reply, account::kSaveFailed) + "，下次登录后它可能重新出现");
          },
          [] {});
    });
    del.grid({"-row", row, "-column", 1, "-sticky", "nsew", "-padx", 0, "-pady", 1});
    tk::Widget note = make_button(sf.content_frame, "备注", "outline-info");
    note.on_command([this, entry] { open_edit_show_name_window(entry); });
    note.grid({"-row", row, "-column", 2, "-sticky", "nsew", "-padx", 0, "-pady", 1});
    status_buttons.push_back(status);
    delete_buttons.push_back(del);
    edit_show_name_buttons.push_back(note);
    ++row;
  }
}

// Offers a button for each selected platform that add_browser can answer, then takes the grab, so
// the monitor gets no clicks until the dialog is closed.
void LocalListenFrame::open_add_browser_window() {
  add_browser_window = tk::toplevel(master);
  tk::wm_title(add_browser_window, "请选择需要添加的接待账号的平台");
  tk::wm_set_topmost(add_browser_window, true);
  add_browser_frame = tk::make("ttk::frame", add_browser_window);
  add_browser_frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew", "-padx", 5, "-pady", 5});
  text = tk::make("text", add_browser_frame, {"-width", 48, "-height", 2, "-wrap", "word"});
  text.call({"insert", "end", "开始接待前未勾选的平台无法直接添加接待账号，请在开始接待前勾选上所有想接待的平台"});
  text.grid({"-row", 0, "-column", 0, "-sticky", "nsew", "-padx", 5, "-pady", 5});
  // Drops the buttons of a dialog opened earlier.
  add_buttons.clear();
  int row = 1;
  for (const auto& name : params.selected_platforms.get()) {
    // Only platforms with reception accounts to add (the test platform has
    // none): a button that did nothing would keep the grab.
    if (name != "千牛" && name != "微信" && web_platform_key(name).empty()) continue;
    // The hint goes into the label alone. The command passes the bare name, which add_browser
    // compares exactly.
    std::string label = name;
    if ((name == "拼多多" && !params.use_pdd_web.load()) || (name == "抖店" && !params.use_doudian_web.load()))
      label += "（请勾选接待平台后，勾选接待网页版）";
    tk::Widget b = make_button(add_browser_frame, label, "primary");
    b.on_command([this, name] { add_browser(name); });
    b.grid({"-row", row++, "-column", 0, "-sticky", "nsew", "-padx", 5, "-pady", 5});
    add_buttons.push_back(b);
  }
  center_child_window(add_browser_window);
  add_browser_window.grab_set();
}

void LocalListenFrame::add_browser(const std::string& platform_name) {
  // A copy, so that closing acts on the dialog the click came from even if the member is set to
  // another one while the message is shown.
  tk::Widget dialog = add_browser_window;
  auto alive = alive_;
  auto close_dialog = [dialog] {
    // The dialog may have been closed by hand while the message was up.
    if (dialog.exists()) dialog.destroy();
  };
  if (platform_name == "千牛") {
    options_.ui.info(dialog, "",
                     "千牛接待多个店铺时，请以多账号模式登录千牛客户端，并在勾选接待平台后弹出的“接待设置”中依次填入所有接待账号的昵称即可");
    close_dialog();
    return;
  }
  if (platform_name == "微信") {
    options_.ui.info(dialog, "", "微信暂时不支持多账号接待");
    close_dialog();
    return;
  }
  std::string key = web_platform_key(platform_name);
  if (key.empty()) return;  // the test platform has no browser windows
  params.drvers_for_add.update([&](ojson& queue) {
    // push_back throws on a json value that is neither an array nor null, so anything else is
    // replaced by an empty array first.
    if (!queue.is_array()) queue = ojson::array();
    // The record stands for an account not yet known: the name "new" and no cookies. It is not
    // checked for duplicates as add_drivers does, so two requests queue two windows.
    queue.push_back(ojson{{"name", "new"}, {"platform", key}, {"cookies", ojson::array()}});
  });
  options_.ui.info(dialog, "", "新的浏览器窗口将在若干秒后自动打开，请以任意方式登录，登陆后该账号登录状态将被保存");
  close_dialog();
}

// Queues a saved account for a browser window, unless its platform was left out of this run. A
// platform key that is not in the table is not refused.
void LocalListenFrame::add_drivers(const ojson& web_cookies) {
  static const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> refusals = {
      {"pddweb", {"拼多多", "开始接待前未勾选拼多多平台，无法直接打开拼多多浏览器登录。"}},
      {"jingdongweb", {"京东", "开始接待前未勾选京东平台，无法直接打开京东浏览器登录。"}},
      {"doudianweb", {"抖店", "开始接待前未勾选抖店平台，无法直接打开抖店浏览器登录。"}},
      {"xianyvweb", {"闲鱼", "开始接待前未勾选闲鱼平台，无法直接打开闲鱼浏览器登录。"}},
  };
  std::string platform = text_of(web_cookies, "platform");
  auto selected = params.selected_platforms.get();
  for (const auto& [key, r] : refusals) {
    if (platform != key) continue;
    if (std::find(selected.begin(), selected.end(), r.first) == selected.end()) {
      options_.ui.info(master, "", r.second);
      return;
    }
  }
  // The return inside the loop leaves only this function, so a second click on the same row adds
  // nothing to the queue but still shows the message below.
  params.drvers_for_add.update([&](ojson& queue) {
    if (!queue.is_array()) queue = ojson::array();
    for (const auto& q : queue)
      if (q == web_cookies) return;
    queue.push_back(web_cookies);
  });
  options_.ui.info(master, "",
                   "新的浏览器窗口将在若干秒后自动打开并登录，如若网页加载完毕后一直停留在登录界面，则登录信息过期需要重新登录");
}

void LocalListenFrame::iconfy_all_browser() {
  // Works on the registry as it is at the click, not on the cached copy the rows were drawn from.
  for (const ojson& entry : params.showing_drivers()) {
    std::string handle = handle_text(entry);
    if (handle.empty()) continue;  // no window opened for this account
    try {
      tools::minimize_window_by_handle(handle);
    } catch (const std::exception&) {
      // One window that cannot be minimised does not keep the others up.
    }
  }
}

void LocalListenFrame::open_edit_show_name_window(const ojson& showing_item) {
  edit_show_name_window = tk::toplevel(master);
  tk::wm_title(edit_show_name_window, " 添加备注");
  tk::wm_set_topmost(edit_show_name_window, true);
  edit_show_name_frame = tk::make("ttk::frame", edit_show_name_window);
  edit_show_name_frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew", "-padx", 5, "-pady", 5});
  tk::Widget f = edit_show_name_frame;
  platform_label = tk::make("ttk::label", f, {"-text", "平台：" + platform_display_name(text_of(showing_item, "platform"))});
  platform_label.grid({"-row", 0, "-column", 0, "-columnspan", 2, "-sticky", "nsew", "-padx", 5, "-pady", 5});
  account_label = tk::make("ttk::label", f, {"-text", "账号：" + text_of(showing_item, "name")});
  account_label.grid({"-row", 1, "-column", 0, "-columnspan", 2, "-sticky", "nsew", "-padx", 5, "-pady", 5});
  show_name_label = tk::make("ttk::label", f, {"-text", "请输入备注："});
  show_name_label.grid({"-row", 2, "-column", 0, "-sticky", "nsew", "-padx", 5, "-pady", 5});
  show_name_entry = tk::make("ttk::entry", f);
  // The presence of the key decides, not its content: a note saved as empty text shows as empty
  // and does not fall back to the account name.
  std::string shown = showing_item.is_object() && showing_item.contains("show_name") ? text_of(showing_item, "show_name")
                                                                                      : text_of(showing_item, "name");
  show_name_entry.call({"insert", 0, shown});
  show_name_entry.grid({"-row", 2, "-column", 1, "-sticky", "nsew", "-padx", 5, "-pady", 5});
  sure_edit_showing_name_button = make_button(f, "确定修改", "success");
  // The handler keeps its own copy of the field, so it reads the text of this dialog even if the
  // member is later set to another.
  tk::Widget entry = show_name_entry;
  sure_edit_showing_name_button.on_command(
      [this, showing_item, entry] { sure_edit_show_name(showing_item, entry.call({"get"})); });
  sure_edit_showing_name_button.grid({"-row", 3, "-column", 0, "-columnspan", 2, "-sticky", "nsew", "-padx", 5, "-pady", 5});
  center_child_window(edit_show_name_window);
  edit_show_name_window.grab_set();
}

void LocalListenFrame::sure_edit_show_name(const ojson& showing_item, const std::string& show_name) {
  // Name and platform together identify an account, as the same name may occur on two platforms.
  std::string name = text_of(showing_item, "name"), platform = text_of(showing_item, "platform");
  bool saved_login = false;
  for (const auto& login : params.web_cookies())
    if (text_of(login, "name") == name && text_of(login, "platform") == platform) saved_login = true;
  // Takes effect for every account, but only one found among the saved logins is followed by a
  // save to the service.
  params.set_show_name(name, platform, show_name);
  if (edit_show_name_window.exists()) edit_show_name_window.destroy();
  // The note is kept whatever the save comes to; a failed save is said in
  // the log view.
  if (saved_login)
    account::save_settings(frame, params, {}, [&p = params](const ojson& reply) {
      if (!account::is_done(reply))
        p.logger->warning("窗口备注未能保存至云端：" + account::failure_message(reply, account::kSaveFailed));
    });
}

}  // namespace lq::apps::monitor
