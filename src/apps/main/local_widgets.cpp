#include "apps/main/local_widgets.h"

#include <ctime>

#include "tk/styles.h"
#include "tools/text.h"

namespace lq::apps {

namespace {

int floor_half(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

std::string signed_offset(int v) { return "+" + std::to_string(v); }

}  // namespace

std::string centred_geometry(int parent_x, int parent_y, int parent_w, int parent_h, int w, int h) {
  int x = parent_x + floor_half(parent_w) - floor_half(w);
  int y = parent_y + floor_half(parent_h) - floor_half(h);
  return std::to_string(w) + "x" + std::to_string(h) + signed_offset(x) + signed_offset(y);
}

void center_child_window(const tk::Widget& parent, const tk::Widget& window) {
  auto& app = tk::App::get();
  if (!window.exists()) return;
  tk::Widget p = (!parent.empty() && parent.exists()) ? parent.toplevel() : tk::root();
  app.update_idletasks();
  int w = window.winfo_int("width"), h = window.winfo_int("height");
  if (w <= 1 || h <= 1) {  // not mapped yet: the size it asks for
    w = window.winfo_int("reqwidth");
    h = window.winfo_int("reqheight");
  }
  tk::wm_set_geometry(window, centred_geometry(p.winfo_int("x"), p.winfo_int("y"), p.winfo_int("width"),
                                               p.winfo_int("height"), w, h));
}

// ------------------------------------------------------------ LoadFrame

LoadFrame::LoadFrame(const tk::Widget& master) : master_(master) {
  frame_ = tk::make("ttk::frame", master);
  creat_weights();
}

void LoadFrame::creat_weights() {
  meter_ = tk::make("canvas", frame_, {"-width", 180, "-height", 180, "-highlightthickness", 0});
  meter_.call({"create", "oval", 10, 10, 170, 170, "-outline", "#dee2e6", "-width", 10});
  meter_.call({"create", "arc", 10, 10, 170, 170, "-start", 90, "-extent", 0, "-style", "arc", "-outline",
               tk::role_color("success"), "-width", 10, "-tags", "ring"});
  meter_.call({"create", "text", 90, 80, "-text", "8", "-font", "-size 20 -weight bold", "-fill",
               tk::role_color("success"), "-tags", "amount"});
  meter_.call({"create", "text", 90, 115, "-text", "加载中、请稍后...", "-font", "-size 10", "-tags", "subtext"});
  meter_.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5});
  change_text("8");
}

void LoadFrame::change_text(const std::string& text) {
  tk::Widget meter = meter_;
  auto apply = [meter, text] {
    if (!meter.exists()) return;
    int amount = 0;
    try {
      amount = std::stoi(text);
    } catch (...) {
    }
    amount = std::max(0, std::min(100, amount));
    // A full circle cannot be drawn as an arc of 360 degrees.
    double extent = amount >= 100 ? -359.99 : -3.6 * amount;
    meter.call({"itemconfigure", "ring", "-extent", extent});
    meter.call({"itemconfigure", "amount", "-text", text});
  };
  if (tk::App::exists() && tk::App::on_gui_thread())
    apply();
  else
    tk::App::post(apply);
}

void LoadFrame::change_subtext(const std::string& subtext) {
  tk::Widget meter = meter_;
  tk::App::post([meter, subtext] {
    if (meter.exists()) meter.call({"itemconfigure", "subtext", "-text", subtext});
  });
}

std::string LoadFrame::amount() const {
  return meter_.exists() ? meter_.call({"itemcget", "amount", "-text"}) : "";
}

// ------------------------------------------------------------ LogView

LogView::LogView(const tk::Widget& master) {
  frame_ = tk::make("ttk::frame", master);
  text_ = tk::make("text", frame_, {"-height", 12, "-width", 70, "-wrap", "char", "-state", "disabled"});
  tk::Widget bar = tk::make("ttk::scrollbar", frame_, {"-orient", "vertical"});
  tk::Widget text = text_;
  bar.set_command_option("-command", [text](const std::vector<std::string>& a) {
    tk::Args args{"yview"};
    for (auto& s : a) args.emplace_back(s);
    if (text.exists()) text.call(args);
  });
  text_.set_command_option("-yscrollcommand", [bar](const std::vector<std::string>& a) {
    tk::Args args{"set"};
    for (auto& s : a) args.emplace_back(s);
    if (bar.exists()) bar.call(args);
  });
  text_.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  bar.grid({"-row", 0, "-column", 1, "-sticky", "ns"});
  frame_.grid_columnconfigure(0, {"-weight", 1});
  frame_.grid_rowconfigure(0, {"-weight", 1});
}

void LogView::log(LogLevel level, const std::string& message) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%m-%d %H:%M:%S", &tm);
  std::string line = std::string(stamp) + " [" + level_name(level) + "] : " + message + "\n";
  tk::Widget text = text_;
  tk::App::post([text, line] {
    if (!text.exists()) return;
    // Follow the newest line unless the user has scrolled away.
    auto view = tk::split_list(text.call({"yview"}));
    bool at_end = view.size() < 2 || std::stod(view[1]) >= 0.999;
    text.configure({"-state", "normal"});
    text.call({"insert", "end", line});
    text.configure({"-state", "disabled"});
    if (at_end) text.call({"see", "end"});
  });
}

std::string LogView::text() const { return text_.exists() ? text_.call({"get", "1.0", "end-1c"}) : ""; }

// ------------------------------------------------------------ notices

tk::Widget show_notion(const NotionArgs& a) {
  auto& app = tk::App::get();
  tk::Widget master = (!a.master.empty() && a.master.exists()) ? a.master : tk::root();
  tk::Widget win = tk::toplevel(master);
  tk::wm_title(win, a.title);
  tk::Widget text = tk::make("text", win, {"-font", "{微软雅黑} 12 bold", "-wrap", "word", "-width", a.width,
                                           "-height", a.height});
  text.call({"insert", "1.0", a.msg});
  text.grid({"-row", 0, "-column", 0, "-columnspan", 2, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  tk::Widget cancel = tk::make("ttk::button", win, {"-text", "关闭", "-style", tk::style("secondary", "TButton")});
  cancel.on_command([win] {
    if (win.exists()) win.destroy();
  });
  cancel.grid({"-row", 1, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  tk::Widget sure = tk::make("ttk::button", win, {"-text", "确认"});
  std::string url = a.url;
  sure.on_command([win, url] {
    if (url.empty()) {
      if (win.exists()) win.destroy();
      return;
    }
    tools::open_url(url);  // http and https only
  });
  sure.grid({"-row", 1, "-column", 1, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  center_child_window(master, win);
  if (a.alert) app.bell(win.path());
  return win;
}

}  // namespace lq::apps
