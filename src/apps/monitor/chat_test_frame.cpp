#include "apps/monitor/chat_test_frame.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>

#include "apps/monitor/logic.h"
#include "params/params.h"
#include "scripts/test_chat.h"
#include "tk/styles.h"
#include "widgets/tip_top.h"

namespace lq::apps::monitor {

namespace {

// Closed chats stay alive until the program ends: the test platform may
// still hold the pointer it read from Params.test_frame, and Params keeps
// the last one after the window has gone.
void retire(std::shared_ptr<scripts::TestChatModel> chat) {
  static std::mutex mu;
  static std::vector<std::shared_ptr<scripts::TestChatModel>> retired;
  std::lock_guard lk(mu);
  retired.push_back(std::move(chat));
}

std::string now_hhmm() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[8];
  std::strftime(buf, sizeof buf, "%H:%M", &tm);
  return buf;
}

std::string new_var_name() {
  static unsigned n = 0;
  return "::lq_chat_title_" + std::to_string(++n);
}

void scroll_units(const tk::Widget& canvas, int delta) {
  // -delta / 120, truncated toward zero.
  int units = -delta / 120;
  if (units != 0) canvas.call({"yview", "scroll", units, "units"});
}

}  // namespace

ChatTestFrame::ChatTestFrame(const tk::Widget& master_, Params& params_)
    : ChatTestFrame(master_, params_, Options{}) {}

ChatTestFrame::ChatTestFrame(const tk::Widget& master_, Params& params_, Options options)
    : params(params_), master(master_), options_(std::move(options)), alive_(std::make_shared<bool>(true)) {
  chat = options_.chat ? options_.chat : std::make_shared<scripts::TestChatModel>();
  auto& app = tk::App::get();
  frame = tk::make("ttk::frame", master);
  frame.pack({"-fill", "both", "-expand", 1});
  app.call({"ttk::style", "configure", "RightBubble.TFrame", "-background", "#95EC69"});
  app.call({"ttk::style", "configure", "LeftBubble.TFrame", "-background", "#1296DB"});
  app.call({"ttk::style", "configure", "SystemBubble.TFrame", "-background", "#FFEECC"});
  title_var = new_var_name();
  app.call({"set", title_var, chat->title()});
  _create_header();
  _create_main_area();
  _create_input_area();
  tooltip = tk::make("label", frame, {"-text", "", "-background", "#FFFFCC", "-foreground", "black", "-relief",
                                      "solid", "-borderwidth", 1});

  auto alive = alive_;
  frame.bind("<Destroy>", [alive, c = chat, path = frame.path()](const tk::Event& e) {
    if (e.widget != path) return;
    *alive = false;
    c->close();
  });
  // Lines appended by the test platform redraw the chat on the GUI thread.
  // The listener only asks for the redraw and goes on: it calls from inside
  // its step, under the runner's one reply lock, and every other platform
  // would wait behind a GUI that is busy. Requests made while one is
  // pending are served by that one.
  auto pending = std::make_shared<std::atomic<bool>>(false);
  redraw_fn_ = [this, alive, pending] {
    if (tk::App::on_gui_thread()) {
      if (*alive) redraw_now();
      return;
    }
    if (pending->exchange(true)) return;
    bool posted = tk::App::post([this, alive, pending] {
      pending->store(false);
      if (*alive) redraw_now();
    });
    if (!posted) pending->store(false);
  };
  chat->set_redraw(redraw_fn_);
  params.test_frame = chat.get();

  // The least size of its window: the input row, the header and the
  // sidebar whole, the view as wide as its widest row, and the newest rows
  // of the conversation above the input row.
  if (master.winfo("class") == "Toplevel") {
    app.update_idletasks();
    const int view_gives = std::max(0, chat_view.winfo_int("reqwidth") - (kBubbleWrap + kRowRoom));
    const int least_w = std::max(input_area.winfo_int("reqwidth"), frame.winfo_int("reqwidth") - view_gives);
    const int least_h = frame.winfo_int("reqheight") - main_area.winfo_int("reqheight") + kept_rows_height();
    app.call({"wm", "minsize", master.path(), least_w, least_h});
  }
}

int ChatTestFrame::kept_rows_height() const {
  // A one-line row measured as it is drawn: its bubble (the text and 8
  // pixels above and below it), or the avatar with the time 5 pixels under
  // it, whichever is higher, and 5 pixels above and below; under the last
  // row the text's own last line and the view's room at its foot.
  auto height = [&](const tk::Arg& font, const char* text) {
    tk::Widget probe = tk::make("label", frame, {"-text", text, "-font", font});
    const int h = probe.winfo_int("reqheight");
    probe.destroy();
    return h;
  };
  const int bubble = height(tk::default_font(10), "你") + 16;
  const int avatar = height(tk::default_font(10, true), "AI") + 5 + height(tk::default_font(8), "00:00");
  const int last_line = std::atoi(tk::App::get().call({"font", "metrics", chat_view.cget("-font"), "-linespace"}).c_str());
  return kKeptRows * (std::max(bubble, avatar) + 10) + last_line + kViewPad;
}

ChatTestFrame::~ChatTestFrame() {
  *alive_ = false;
  chat->close();
  retire(chat);
}

std::vector<std::string> ChatTestFrame::talk_history() const { return chat->talk_history(); }
std::vector<std::string> ChatTestFrame::watching_links() const { return chat->watching_links(); }
std::string ChatTestFrame::title() const { return chat->title(); }

void ChatTestFrame::_create_header() {
  tk::Widget header = tk::make("ttk::frame", frame);
  header.pack({"-fill", "x", "-pady", "0 1"});
  tk::Widget row = tk::make("ttk::frame", header, {"-padding", "15 10"});
  row.pack({"-fill", "x"});
  header_label = tk::make("ttk::label", row, {"-textvariable", title_var, "-font", tk::default_font(18, true)});
  header_label.pack({"-side", "left", "-padx", 5});
  tk::Widget group = tk::make("ttk::frame", row);
  group.pack({"-side", "right", "-padx", 5});
  clear_button = tk::make("ttk::button", group, {"-text", "清除上下文", "-style", tk::style("danger-outline", "TButton")});
  clear_button.on_command([this] { clear_history(); });
  clear_button.pack({"-side", "right", "-padx", 5});
  change_title_button =
      tk::make("ttk::button", group, {"-text", "更换接待账号昵称", "-style", tk::style("info-outline", "TButton")});
  change_title_button.on_command([this] { change_title(); });
  change_title_button.pack({"-side", "right", "-padx", 5});
  tk::make("ttk::separator", frame, {"-orient", "horizontal"}).pack({"-fill", "x"});
}

void ChatTestFrame::_create_main_area() {
  main_area = tk::make("ttk::frame", frame);
  main_area.pack({"-fill", "both", "-expand", 1});
  const tk::Widget& main = main_area;

  chat_container = tk::make("ttk::frame", main);
  chat_container.pack({"-side", "left", "-fill", "both", "-expand", 1});
  chat_display_frame = tk::make("ttk::frame", chat_container);
  chat_display_frame.pack({"-fill", "both", "-expand", 1});
  // The rows are windows embedded in a read-only text widget, one line each:
  // the text widget lays out and maps only the rows in view, so a new row
  // costs the same however long the conversation has grown.
  // The view has the rows' own background, so that they read as one sheet.
  std::string sheet = tk::App::get().call({"ttk::style", "lookup", "TFrame", "-background"});
  if (sheet.empty()) sheet = "#EDEDED";
  chat_view = tk::make("text", chat_display_frame,
                       {"-width", 60, "-height", 25, "-background", sheet, "-highlightthickness", 0,
                        "-borderwidth", 0, "-padx", 10, "-pady", kViewPad, "-wrap", "none", "-cursor", "arrow",
                        "-state", "disabled", "-takefocus", 0});
  chat_view.bind("<Configure>", [this, alive = alive_](const tk::Event&) {
    if (*alive) foot_later();
  });
  for (const char* side : {"left", "right", "center"}) chat_view.call({"tag", "configure", side, "-justify", side});

  tk::Widget chat_scroll = tk::make("ttk::scrollbar", chat_display_frame, {"-orient", "vertical"});
  chat_scroll.configure({"-command", chat_view.path() + " yview"});
  // The scroll bar follows the view, and so do the rows that are built.
  std::string on_scroll = tk::App::get().add_command(
      [this, alive = alive_, chat_scroll](const std::vector<std::string>& args) -> std::string {
        if (!*alive || args.size() < 2) return "";
        chat_scroll.call({"set", args[0], args[1]});
        if (!view_check_pending_) {
          view_check_pending_ = true;
          tk::App::get().after_idle([this, alive] {
            if (*alive) follow_view();
          });
        }
        return "";
      },
      chat_view.path());
  chat_view.configure({"-yscrollcommand", on_scroll});
  chat_scroll.pack({"-side", "right", "-fill", "y"});
  chat_view.pack({"-side", "left", "-fill", "both", "-expand", 1});
  tk::Widget cv = chat_view;
  tk::bind_mouse_wheel(chat_view, [cv](const tk::Event& e) { scroll_units(cv, e.delta); });

  // The sidebar and its separator are packed ahead of the chat column: in a
  // window narrower than it asks, the chat column gives way, not they.
  tk::make("ttk::separator", main, {"-orient", "vertical"})
      .pack({"-side", "right", "-fill", "y", "-padx", 1, "-before", chat_container.path()});

  tk::Widget sidebar = tk::make("ttk::frame", main, {"-style", tk::style("light", "TFrame"), "-width", 200});
  sidebar.pack({"-side", "right", "-fill", "y", "-before", chat_container.path()});
  sidebar.call({"configure"});
  tk::App::get().call({"pack", "propagate", sidebar.path(), 0});
  tk::Widget title_block = tk::make("ttk::frame", sidebar, {"-padding", "10 15 10 5", "-style", tk::style("light", "TFrame")});
  title_block.pack({"-fill", "x"});
  tk::make("ttk::label", title_block, {"-text", "浏览过的商品", "-font", tk::default_font(12, true)}).pack({});
  tk::make("ttk::separator", sidebar, {"-orient", "horizontal"}).pack({"-fill", "x", "-padx", 20, "-pady", 5});
  tk::Widget add_block = tk::make("ttk::frame", sidebar, {"-padding", "15 5", "-style", tk::style("light", "TFrame")});
  add_block.pack({"-fill", "x"});
  add_link_button = tk::make("ttk::button", add_block,
                             {"-text", "添加商品", "-width", 15, "-style", tk::style("success-outline", "TButton")});
  add_link_button.on_command([this] { add_link(); });
  add_link_button.pack({"-pady", 5});
  tk::Widget list_block = tk::make("ttk::frame", sidebar, {"-padding", "5 5 5 15", "-style", tk::style("light", "TFrame")});
  list_block.pack({"-fill", "both", "-expand", 1});
  links_canvas = tk::make("canvas", list_block, {"-highlightthickness", 0, "-width", 170});
  tk::Widget links_scroll = tk::make("ttk::scrollbar", list_block, {"-orient", "vertical"});
  links_scroll.configure({"-command", links_canvas.path() + " yview"});
  links_canvas.configure({"-yscrollcommand", links_scroll.path() + " set"});
  links_scroll.pack({"-side", "right", "-fill", "y"});
  links_canvas.pack({"-side", "left", "-fill", "both", "-expand", 1});
  links_frame = tk::make("ttk::frame", links_canvas, {"-padding", 5});
  links_canvas.call({"create", "window", 0, 0, "-window", links_frame.path(), "-anchor", "nw"});
  tk::Widget lc = links_canvas;
  links_frame.bind("<Configure>", [lc](const tk::Event&) { lc.configure({"-scrollregion", lc.call({"bbox", "all"})}); });
  tk::bind_mouse_wheel(links_canvas, [lc](const tk::Event& e) { scroll_units(lc, e.delta); });
}

void ChatTestFrame::_create_input_area() {
  // Packed ahead of the chat, so that a window lower than the chat asks
  // takes its height from the chat's rows, never from the input row.
  input_area = tk::make("ttk::frame", frame, {"-style", tk::style("light", "TFrame")});
  input_area.pack({"-fill", "x", "-side", "bottom", "-before", main_area.path()});
  tk::make("ttk::separator", frame, {"-orient", "horizontal"})
      .pack({"-fill", "x", "-side", "bottom", "-before", main_area.path()});
  tk::Widget block = tk::make("ttk::frame", input_area, {"-padding", "15 10", "-style", tk::style("light", "TFrame")});
  block.pack({"-fill", "x"});
  tk::Widget buttons = tk::make("ttk::frame", block, {"-style", tk::style("light", "TFrame")});
  buttons.pack({"-side", "right", "-padx", "10 0"});
  // Ten characters wide, and wider where the caption needs it (at a larger
  // scaling).
  send_image_button = tk::make("ttk::button", buttons,
                               {"-text", "发送图片", "-width", -10, "-style", tk::style("success-outline", "TButton")});
  send_image_button.on_command([this] { send_image(); });
  send_image_button.pack({"-pady", "0 5", "-fill", "x"});
  send_button =
      tk::make("ttk::button", buttons, {"-text", "发送（Enter）", "-width", -10, "-style", tk::style("success", "TButton")});
  send_button.on_command([this] { send_message(); });
  send_button.pack({"-fill", "x"});
  tk::Widget input_scroll = tk::make("ttk::scrollbar", block, {"-orient", "vertical"});
  input_text = tk::make("text", block, {"-height", 4, "-width", 50, "-wrap", "word"});
  input_scroll.configure({"-command", input_text.path() + " yview"});
  input_text.configure({"-yscrollcommand", input_scroll.path() + " set"});
  input_scroll.pack({"-side", "right", "-fill", "y"});
  input_text.pack({"-side", "left", "-fill", "x", "-expand", 1, "-padx", "0 10"});
  // Enter sends; Shift+Enter keeps the text widget's own line break. The
  // binding on the widget returns "break" only when it sent.
  auto alive = alive_;
  std::string cmd = tk::App::get().add_command(
      [this, alive](const std::vector<std::string>& args) -> std::string {
        if (!*alive) return "";
        tk::Event e;
        if (!args.empty()) e.state = static_cast<unsigned>(std::strtoul(args[0].c_str(), nullptr, 10));
        if (e.state & 1u) return "";
        handle_return_key(e);
        return "break";
      },
      input_text.path());
  // Our own command name only; the event fields come in through %s.
  tk::App::get().call({"bind", input_text.path(), "<Return>", "if {[" + cmd + " %s] eq {break}} break"});
}

void ChatTestFrame::handle_return_key(const tk::Event& e) {
  if (e.state & 1u) return;
  send_message();
}

void ChatTestFrame::send_message() {
  std::string text = trim_text(input_text.call({"get", "1.0", "end"}));
  if (text.empty()) return;
  try {
    chat->buyer_says(text);  // redraws through the model
  } catch (const scripts::TestChatClosed&) {
    return;
  }
  input_text.call({"delete", "1.0", "end"});
  input_text.focus();
}

void ChatTestFrame::update_chat_display() {
  if (tk::App::on_gui_thread()) {
    redraw_now();
    return;
  }
  auto alive = alive_;
  tk::App::post_and_wait([this, alive] {
    if (*alive) redraw_now();
  });
}

// Brings the bubbles in line with the talk history: the rows that still
// show the history's first lines stay, the others go, and a text line is
// made for each line after them. A new line thus costs one row, whatever
// the length of the conversation; a deleted line redraws the rows after it
// (their delete buttons know their positions).
//
// Only the newest kLiveRows rows and those in view are built as widgets;
// an older row is taken down and built again when it comes into view.
// Widgets take some 40 KB a row, which Tcl's allocator keeps for later
// widgets once they go: a long chat, cleared, would otherwise keep the
// memory of every row it ever showed.
void ChatTestFrame::redraw_now() {
  if (!frame.exists()) return;
  std::vector<std::string> lines;
  try {
    lines = chat->talk_history();
  } catch (const scripts::TestChatClosed&) {
    return;
  }
  size_t keep = 0;
  while (keep < shown_lines_.size() && keep < lines.size() && shown_lines_[keep] == lines[keep]) ++keep;
  if (keep == lines.size() && keep == shown_lines_.size()) return;
  chat_view.configure({"-state", "normal"});
  // Row i stands on line i + 1, followed by its line break. The deletion
  // stops before the text's final line break: up to "end" Tk would also take
  // the line break before the first deleted line, joining the next row to
  // the last one kept.
  chat_view.call({"delete", std::to_string(keep + 1) + ".0", "end-1c"});
  for (size_t i = keep; i < rows_.size(); ++i)
    if (!rows_[i].empty() && rows_[i].exists()) rows_[i].destroy();
  rows_.resize(keep);
  shown_lines_.resize(keep);
  shown_times_.resize(keep);
  bubble_labels.resize(keep);
  delete_buttons.resize(keep);
  const std::string hhmm = now_hhmm();
  for (size_t i = keep; i < lines.size(); ++i) {
    const Bubble::Side side = bubble_for(lines[i]).side;
    const std::string start = chat_view.call({"index", "end-1c"});
    chat_view.call({"window", "create", "end-1c", "-pady", 5});
    chat_view.call({"insert", "end-1c", "\n"});
    chat_view.call({"tag", "add", side == Bubble::right ? "right" : side == Bubble::centre ? "center" : "left", start,
                    start + " lineend"});
    shown_lines_.push_back(lines[i]);
    shown_times_.push_back(hhmm);
  }
  rows_.resize(lines.size());
  bubble_labels.resize(lines.size());
  delete_buttons.resize(lines.size());
  // The newest rows, which the view shows, now; the older ones go.
  const size_t live_from = lines.size() > kLiveRows ? lines.size() - kLiveRows : 0;
  for (size_t i = std::max(keep, live_from); i < lines.size(); ++i) show_row(i);
  for (size_t i = 0; i < live_from; ++i) take_down_row(i);
  chat_view.configure({"-state", "disabled"});
  foot_later();
  chat_view.call({"xview", "moveto", 0});
  chat_view.call({"yview", "moveto", 1.0});
}

// The rows stand at the foot of the view, right above the input row, as in
// a chat: while they take less than the view's height, the room left is
// above the first one. A conversation of more rows than the lowest row
// height fills the view anyway, and is not measured.
// Once the rows have their sizes.
void ChatTestFrame::foot_later() {
  if (foot_pending_) return;
  foot_pending_ = true;
  tk::App::get().after_idle([this, alive = alive_] {
    if (!*alive) return;
    foot_pending_ = false;
    stand_at_foot();
  });
}

void ChatTestFrame::stand_at_foot() {
  if (!chat_view.exists()) return;
  const int room = chat_view.winfo_int("height") - 2 * kViewPad;
  int space = 0;
  if (!rows_.empty() && room > 0 && static_cast<int>(rows_.size()) * kLowestRow < room) {
    // The rows as high as they ask (with their 5 pixels above and below),
    // and the text's own last line under them; the room left goes above
    // the first row.
    int taken = std::atoi(tk::App::get().call({"font", "metrics", chat_view.cget("-font"), "-linespace"}).c_str());
    for (const tk::Widget& row : rows_)
      taken += (!row.empty() && row.exists() ? row.winfo_int("reqheight") : kLowestRow) + 10;
    space = std::max(0, room - taken);
  }
  chat_view.call({"tag", "remove", "foot", "1.0", "end"});
  if (!rows_.empty()) chat_view.call({"tag", "add", "foot", "1.0", "1.0 lineend"});
  if (space == foot_space_) return;
  foot_space_ = space;
  chat_view.call({"tag", "configure", "foot", "-spacing1", space});
  chat_view.call({"yview", "moveto", 1.0});
}

void ChatTestFrame::show_row(size_t i) {
  if (!rows_[i].empty() && rows_[i].exists()) return;
  chat_view.call({"window", "configure", std::to_string(i + 1) + ".0", "-window", row_at(i).path()});
}

void ChatTestFrame::take_down_row(size_t i) {
  if (rows_[i].empty()) return;
  if (rows_[i].exists()) rows_[i].destroy();
  rows_[i] = tk::Widget();
  bubble_labels[i] = tk::Widget();
  delete_buttons[i] = tk::Widget();
}

// After the view moved: the rows in view (and a few around) are built, the
// older ones far from it taken down.
void ChatTestFrame::follow_view() {
  view_check_pending_ = false;
  stand_at_foot();
  if (!chat_view.exists() || rows_.empty()) return;
  auto line_at = [&](const std::string& where) {
    const std::string index = chat_view.call({"index", where});
    return static_cast<size_t>(std::strtoul(index.c_str(), nullptr, 10));
  };
  const size_t first = line_at("@0,0"), last = line_at("@0," + std::to_string(chat_view.winfo_int("height")));
  constexpr size_t kAround = 5;
  // Line l holds row l - 1.
  const size_t from = first > kAround + 1 ? first - kAround - 1 : 0, to = std::min(rows_.size(), last + kAround);
  const size_t live_from = rows_.size() > kLiveRows ? rows_.size() - kLiveRows : 0;
  for (size_t i = 0; i < live_from; ++i)
    if (i < from || i >= to) take_down_row(i);
  for (size_t i = from; i < to; ++i) show_row(i);
}

// The row of talk line i, built when it is missing.
tk::Widget ChatTestFrame::row_at(size_t i) {
  if (!rows_[i].empty() && rows_[i].exists()) return rows_[i];
  const std::string& line = shown_lines_[i];
  const std::string& hhmm = shown_times_[i];
  Bubble b = bubble_for(line);
  tk::Widget row = tk::make("ttk::frame", chat_view);
  row.bind("<Configure>", [this, alive = alive_](const tk::Event&) {
    if (*alive) foot_later();
  });
  rows_[i] = row;
  delete_buttons[i] = tk::Widget();
  if (b.side == Bubble::centre) {
    tk::Widget block = tk::make("ttk::frame", row);
    block.pack({"-padx", 50});
    tk::Widget bubble = tk::make("ttk::frame", block, {"-style", b.style, "-padding", "12 8"});
    bubble.pack({"-fill", "x"});
    tk::Widget label = tk::make("label", bubble, {"-text", b.text, "-foreground", b.foreground, "-background",
                                                  b.background, "-wraplength", kBubbleWrap, "-justify", "center"});
    label.pack({});
    tk::make("label", block, {"-text", hhmm, "-font", tk::default_font(8), "-foreground", "#888888"})
        .pack({"-pady", "5 0"});
    bubble_labels[i] = label;
    return row;
  }
  tk::Widget strip = tk::make("ttk::frame", row);
  strip.pack({"-fill", "x"});
  tk::Widget group = tk::make("ttk::frame", strip);
  group.pack({"-side", b.side == Bubble::right ? "right" : "left", "-padx", 10});
  auto make_avatar = [&] {
    tk::Widget col = tk::make("ttk::frame", group);
    tk::make("label", col, {"-text", b.avatar, "-foreground", "white", "-background", b.avatar_color, "-width", 2,
                            "-anchor", "center", "-font", tk::default_font(10, true)})
        .pack({});
    tk::make("label", col, {"-text", hhmm, "-font", tk::default_font(8), "-foreground", "#888888"})
        .pack({"-pady", "5 0"});
    return col;
  };
  auto make_bubble = [&] {
    tk::Widget bubble = tk::make("ttk::frame", group, {"-style", b.style, "-padding", "12 8"});
    tk::Widget label = tk::make("label", bubble, {"-text", b.text, "-foreground", b.foreground, "-background",
                                                  b.background, "-wraplength", kBubbleWrap, "-justify", "left",
                                                  "-font", tk::default_font(10)});
    label.pack({});
    bubble_labels[i] = label;
    return bubble;
  };
  auto make_delete = [&] {
    tk::Widget del = tk::make("ttk::button", group, {"-text", "×", "-width", 2, "-style", tk::style("danger-link", "TButton")});
    del.on_command([this, i] { delete_message(i); });
    del.bind("<Enter>", [this](const tk::Event& e) { _show_tooltip(e, "删除本条消息"); });
    del.bind("<Leave>", [this](const tk::Event& e) { _hide_tooltip(e); });
    delete_buttons[i] = del;
    return del;
  };
  if (b.side == Bubble::right) {
    make_delete().pack({"-side", "left", "-padx", "0 5"});
    make_bubble().pack({"-side", "left"});
    make_avatar().pack({"-side", "left", "-padx", "5 0"});
  } else {
    make_avatar().pack({"-side", "left", "-padx", "0 5"});
    make_bubble().pack({"-side", "left"});
    make_delete().pack({"-side", "left", "-padx", "5 0"});
  }
  return row;
}

void ChatTestFrame::_show_tooltip(const tk::Event& e, const std::string& text) {
  if (!tooltip.exists()) return;
  tooltip.configure({"-text", text});
  int fx = frame.winfo_int("rootx"), fy = frame.winfo_int("rooty");
  tooltip.place({"-x", e.x_root - fx + 15, "-y", e.y_root - fy + 10});
  tk::App::get().call({"raise", tooltip.path()});
}

void ChatTestFrame::_hide_tooltip(const tk::Event&) {
  if (tooltip.exists()) tk::App::get().call({"place", "forget", tooltip.path()});
}

// ---------------------------------------------------------------- sidebar

void ChatTestFrame::update_links_display() {
  for (auto& w : links_frame.children()) w.destroy();
  link_labels.clear();
  link_delete_buttons.clear();
  std::vector<std::string> links;
  try {
    links = chat->watching_links();
  } catch (const scripts::TestChatClosed&) {
    return;
  }
  for (size_t i = 0; i < links.size(); ++i) {
    tk::Widget row = tk::make("ttk::frame", links_frame, {"-style", tk::style("light", "TFrame"), "-padding", "0 5"});
    row.pack({"-fill", "x", "-padx", 3, "-pady", 3});
    tk::Widget del = tk::make("ttk::button", row, {"-text", "×", "-width", 2, "-style", tk::style("danger-link", "TButton")});
    del.on_command([this, i] { delete_link(i); });
    del.bind("<Enter>", [this](const tk::Event& e) { _show_tooltip(e, "删除本条链接"); });
    del.bind("<Leave>", [this](const tk::Event& e) { _hide_tooltip(e); });
    del.pack({"-side", "right", "-padx", 5});
    tk::Widget label = tk::make("label", row, {"-text", shown_link_title(links[i]), "-wraplength", 160, "-cursor", "hand2",
                                               "-justify", "left", "-anchor", "w", "-background",
                                               tk::role_color("light"), "-foreground", "black"});
    label.bind("<Enter>", [label](const tk::Event&) { label.configure({"-foreground", "blue"}); });
    label.bind("<Leave>", [label](const tk::Event&) { label.configure({"-foreground", "black"}); });
    label.pack({"-side", "left", "-fill", "both", "-expand", 1, "-padx", 5});
    link_labels.push_back(label);
    link_delete_buttons.push_back(del);
  }
  tk::App::get().update_idletasks();
  links_canvas.configure({"-scrollregion", links_canvas.call({"bbox", "all"})});
}

void ChatTestFrame::add_link() {
  link_dialog = tk::toplevel(frame);
  tk::wm_title(link_dialog, "添加链接");
  tk::Widget f = tk::make("ttk::frame", link_dialog, {"-padding", 15});
  f.pack({"-fill", "both", "-expand", 1});
  tk::make("ttk::label", f, {"-text", "输入商品完整标题:", "-font", tk::default_font(10)}).pack({"-anchor", "w", "-pady", "0 5"});
  tk::Widget entry = tk::make("ttk::entry", f, {"-width", 40});
  entry.pack({"-fill", "x", "-pady", "0 15"});
  tk::Widget buttons = tk::make("ttk::frame", f);
  buttons.pack({"-fill", "x", "-pady", "5 0"});
  tk::Widget error = tk::make("ttk::label", f, {"-text", "", "-foreground", "red"});
  error.pack({"-fill", "x"});
  tk::Widget dialog = link_dialog;
  auto alive = alive_;
  auto add = [this, alive, entry, error, dialog] {
    if (!*alive) return;
    std::string t = trim_text(entry.call({"get"}));
    if (t.empty()) {
      error.configure({"-text", "链接不能为空！"});
      return;
    }
    try {
      chat->add_watching_link(t);
    } catch (const std::exception&) {
      return;
    }
    update_links_display();
    dialog.destroy();
  };
  tk::Widget ok = tk::make("ttk::button", buttons, {"-text", "添加", "-width", 10, "-style", tk::style("success", "TButton")});
  ok.on_command(add);
  ok.pack({"-side", "right"});
  tk::Widget cancel =
      tk::make("ttk::button", buttons, {"-text", "取消", "-width", 10, "-style", tk::style("secondary", "TButton")});
  cancel.on_command([dialog] { dialog.destroy(); });
  cancel.pack({"-side", "right", "-padx", "0 5"});
  entry.bind("<Return>", [add](const tk::Event&) { add(); });
  entry.focus();
  link_entry = entry;
  link_error = error;
  // The dialog's own size, or more where its content asks for more (a
  // larger scaling).
  widgets::fit_to_content(link_dialog, f, 350, 150);
  center_child_window(link_dialog);
}

void ChatTestFrame::delete_link(size_t index) {
  try {
    auto links = chat->watching_links();
    if (index >= links.size()) return;
    chat->remove_watching_link(index);
  } catch (const scripts::TestChatClosed&) {
    return;
  }
  update_links_display();
}

// ---------------------------------------------------------------- history

void ChatTestFrame::send_image() {
  try {
    std::string path = options_.ui.choose_picture(main_window());
    if (!path.empty()) chat->buyer_sends_picture(std::filesystem::path(path));
  } catch (const scripts::TestChatClosed&) {
    return;
  } catch (const std::exception& e) {
    try {
      chat->append_line(std::string("系统提示：发送图片时发生错误 - ") + e.what());
    } catch (const std::exception&) {
    }
  }
  if (input_text.exists()) input_text.focus();
}

void ChatTestFrame::delete_message(size_t index) {
  // Removes the line the seller clicked, in one step with the listener's own
  // appends; a line that moved meanwhile is left alone.
  try {
    auto lines = chat->talk_history();
    if (index >= lines.size()) return;
    chat->remove_line(index, lines[index]);
  } catch (const scripts::TestChatClosed&) {
    return;
  }
  redraw_now();
}

void ChatTestFrame::clear_history() {
  clear_dialog = tk::toplevel(frame);
  tk::wm_title(clear_dialog, "确认清除");
  tk::Widget f = tk::make("ttk::frame", clear_dialog, {"-padding", 15});
  f.pack({"-fill", "both", "-expand", 1});
  tk::make("ttk::label", f, {"-text", "确定要清除所有聊天记录吗？", "-font", tk::default_font(11)})
      .pack({"-pady", "10 20"});
  tk::Widget buttons = tk::make("ttk::frame", f);
  buttons.pack({"-fill", "x"});
  tk::Widget dialog = clear_dialog;
  auto alive = alive_;
  tk::Widget ok = tk::make("ttk::button", buttons, {"-text", "确定", "-width", 10, "-style", tk::style("danger", "TButton")});
  ok.on_command([this, alive, dialog] {
    if (*alive) {
      try {
        chat->clear();
      } catch (const scripts::TestChatClosed&) {
      }
      redraw_now();
    }
    dialog.destroy();
  });
  ok.pack({"-side", "right"});
  tk::Widget cancel =
      tk::make("ttk::button", buttons, {"-text", "取消", "-width", 10, "-style", tk::style("secondary", "TButton")});
  cancel.on_command([dialog] { dialog.destroy(); });
  cancel.pack({"-side", "right", "-padx", "0 5"});
  widgets::fit_to_content(clear_dialog, f, 300, 150);
  center_child_window(clear_dialog);
}

void ChatTestFrame::change_title() {
  title_dialog = tk::toplevel(frame);
  tk::wm_title(title_dialog, "更换接待账号昵称");
  tk::Widget f = tk::make("ttk::frame", title_dialog, {"-padding", 15});
  f.pack({"-fill", "both", "-expand", 1});
  tk::make("ttk::label", f, {"-text", "输入想模拟的接待账号昵称:", "-font", tk::default_font(10)})
      .pack({"-anchor", "w", "-pady", "0 5"});
  tk::Widget entry = tk::make("ttk::entry", f, {"-width", 40});
  entry.pack({"-fill", "x", "-pady", "0 15"});
  entry.call({"insert", 0, tk::App::get().call({"set", title_var})});
  entry.call({"selection", "range", 0, "end"});
  tk::Widget buttons = tk::make("ttk::frame", f);
  buttons.pack({"-fill", "x", "-pady", "5 0"});
  tk::Widget dialog = title_dialog;
  auto alive = alive_;
  auto save = [this, alive, entry, dialog] {
    if (!*alive) return;
    std::string t = trim_text(entry.call({"get"}));
    if (t.empty()) return;
    try {
      chat->set_title(t);
    } catch (const scripts::TestChatClosed&) {
      return;
    }
    tk::App::get().call({"set", title_var, t});
    dialog.destroy();
  };
  tk::Widget ok = tk::make("ttk::button", buttons, {"-text", "保存", "-width", 10, "-style", tk::style("primary", "TButton")});
  ok.on_command(save);
  ok.pack({"-side", "right"});
  tk::Widget cancel =
      tk::make("ttk::button", buttons, {"-text", "取消", "-width", 10, "-style", tk::style("secondary", "TButton")});
  cancel.on_command([dialog] { dialog.destroy(); });
  cancel.pack({"-side", "right", "-padx", "0 5"});
  entry.bind("<Return>", [save](const tk::Event&) { save(); });
  entry.focus();
  title_entry = entry;
  widgets::fit_to_content(title_dialog, f, 350, 150);
  center_child_window(title_dialog);
}

tk::Widget ChatTestFrame::main_window() const {
  tk::Widget parent = options_.main_window;
  if (parent.empty() || !parent.exists()) parent = master.exists() ? master.toplevel() : tk::root();
  return parent;
}

void ChatTestFrame::center_child_window(const tk::Widget& window) {
  widgets::center_child_window(main_window(), window);
}

}  // namespace lq::apps::monitor
