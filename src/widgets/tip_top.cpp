#include "widgets/tip_top.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tk/styles.h"

extern char** environ;

namespace lq::widgets {

namespace {

int floor_half(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

UrlOpener& url_opener() {
  static UrlOpener opener = [](const std::string& url) {
    // Detached: the notice must not wait for the browser.
    std::thread([url] {
      std::vector<char*> argv = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()),
                                 nullptr};
      pid_t pid = 0;
      if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
      }
    }).detach();
  };
  return opener;
}

}  // namespace

std::string center_geometry(int px, int py, int pw, int ph, int cw, int ch) {
  int x = px + floor_half(pw) - floor_half(cw);
  int y = py + floor_half(ph) - floor_half(ch);
  return std::to_string(cw) + "x" + std::to_string(ch) + "+" + std::to_string(x) + "+" +
         std::to_string(y);
}

void center_child_window(const tk::Widget& parent, const tk::Widget& child) {
  auto& app = tk::App::get();
  if (!child.exists()) return;
  app.call({"update", "idletasks"});
  auto size = [](const tk::Widget& w, const char* what, const char* req) {
    int v = w.winfo_int(what);
    // A window not mapped yet reports 1: take the size it asks for.
    return v > 1 ? v : w.winfo_int(req);
  };
  // Over the parent's window: a frame's own x and y count from its master.
  const tk::Widget p = (!parent.empty() && parent.exists()) ? parent.toplevel() : tk::root();
  int px = p.winfo_int("x"), py = p.winfo_int("y");
  int pw = size(p, "width", "reqwidth"), ph = size(p, "height", "reqheight");
  int cw = size(child, "width", "reqwidth"), ch = size(child, "height", "reqheight");
  tk::wm_set_geometry(child, center_geometry(px, py, pw, ph, cw, ch));
}

void set_url_opener(UrlOpener opener) { url_opener() = std::move(opener); }
void open_in_browser(const std::string& url) {
  if (url_opener()) url_opener()(url);
}

NotionWindow::NotionWindow(const tk::Widget& master_, const std::string& msg_,
                           const std::string& title, int height_, int width_,
                           const std::string& url_)
    : master(master_), msg(msg_), height(height_), width(width_), url(url_) {
  window = tk::toplevel(master);
  tk::wm_title(window, title);
  creat_weights();
}

void NotionWindow::creat_weights() {
  msg_text = tk::make("text", window,
                      {"-font", "微软雅黑 12 bold", "-wrap", "word", "-width", width, "-height", height});
  fit_text_to_screen();
  msg_text.call({"insert", "1.0", msg});
  msg_text.grid({"-row", 0, "-column", 0, "-columnspan", 2, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  cancel_button = tk::make("ttk::button", window,
                           {"-text", "关闭", "-style", tk::style("secondary", "TButton")});
  cancel_button.grid({"-row", 1, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  sure_button = tk::make("ttk::button", window, {"-text", "确认"});
  sure_button.grid({"-row", 1, "-column", 1, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  // The commands hold copies of what they need, not this object.
  tk::Widget win = window;
  std::string address = url;
  sure_button.on_command([win, address] {
    if (!address.empty()) open_in_browser(address);
    else win.destroy();
  });
  cancel_button.on_command([win] { win.destroy(); });
  tk::wm_on_close(window, [win] { win.destroy(); });
}

// A notice asks for its size in characters and lines; however large, the
// window, its buttons included, must fit on the screen.
void NotionWindow::fit_text_to_screen() {
  auto& app = tk::App::get();
  const std::string font = msg_text.cget("-font");
  int char_w = std::max(1, std::atoi(app.call({"font", "measure", font, "0"}).c_str()));
  int line_h = std::max(1, std::atoi(app.call({"font", "metrics", font, "-linespace"}).c_str()));
  int screen_w = window.winfo_int("screenwidth"), screen_h = window.winfo_int("screenheight");
  // Room taken besides the text: the grid's spacing, the text's borders, the
  // button row and a window manager's frame and title bar.
  const int frame_w = 10 + 16 + 40;
  const int frame_h = 20 + 16 + 40 + 60;
  int max_chars = std::max(1, (screen_w - frame_w) / char_w);
  int max_lines = std::max(1, (screen_h - frame_h) / line_h);
  if (width > max_chars) msg_text.configure({"-width", max_chars});
  if (height > max_lines) msg_text.configure({"-height", max_lines});
}

void keep_on_screen(const tk::Widget& window) {
  auto& app = tk::App::get();
  app.call({"update", "idletasks"});
  auto size = [&](const char* what, const char* req) {
    int v = window.winfo_int(what);
    return v > 1 ? v : window.winfo_int(req);
  };
  int w = size("width", "reqwidth"), h = size("height", "reqheight");
  int sw = window.winfo_int("screenwidth"), sh = window.winfo_int("screenheight");
  std::string g = tk::wm_geometry(window);
  int gw = 0, gh = 0, x = 0, y = 0;
  char sx = '+', sy = '+';
  if (std::sscanf(g.c_str(), "%dx%d%c%d%c%d", &gw, &gh, &sx, &x, &sy, &y) != 6) return;
  if (sx == '-') x = -x;
  if (sy == '-') y = -y;
  int nx = std::clamp(x, 0, std::max(0, sw - w)), ny = std::clamp(y, 0, std::max(0, sh - h));
  if (nx != x || ny != y)
    tk::wm_set_geometry(window, std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(nx) + "+" +
                                    std::to_string(ny));
}

void NotionWindow::sure() {
  if (!url.empty()) open_in_browser(url);
  else close();
}

void NotionWindow::close() { window.destroy(); }

std::weak_ptr<NotionWindow> show_notion(const tk::Widget& master, const std::string& msg,
                                        const NotionOptions& o) {
  if (!tk::App::on_gui_thread()) {
    tk::App::post([master, msg, o] { show_notion(master, msg, o); });
    return {};
  }
  if (!master.exists()) return {};
  auto n = std::make_shared<NotionWindow>(master, msg, o.title, o.height, o.width, o.url);
  tk::keep_with(n->window, n);
  center_child_window(master, n->window);
  keep_on_screen(n->window);
  tk::wm_deiconify(master.toplevel());
  tk::wm_deiconify(n->window);
  tk::App::get().focus_window(n->window.path());
  if (o.alert) tk::App::get().bell(master.path());
  return n;
}

tk::Widget create_transparent_window(const tk::Widget& parent, const std::string& message, int time) {
  auto& app = tk::App::get();
  tk::Widget root = tk::toplevel(parent);
  tk::wm_title(root, "通知");
  app.call({"wm", "overrideredirect", root.path(), 1});
  app.try_call({"wm", "attributes", root.path(), "-alpha", 0.8});
  tk::wm_set_topmost(root, true);
  tk::Widget box = tk::make("ttk::labelframe", root, {"-text", "栖蓝智能提示您"});
  box.pack({"-padx", 20, "-pady", 20});
  tk::Widget label = tk::make("ttk::label", box,
                              {"-text", message, "-font", "微软雅黑 20", "-foreground", "black",
                               "-anchor", "w"});
  label.pack({"-padx", 20, "-pady", 20});
  center_child_window(parent, root);
  app.after(time, [root] { fade_out(root); });
  return root;
}

void fade_out(const tk::Widget& root) {
  if (!root.exists()) return;
  auto& app = tk::App::get();
  std::string a;
  double alpha = 0;
  if (app.try_call({"wm", "attributes", root.path(), "-alpha"}, &a)) alpha = std::strtod(a.c_str(), nullptr);
  if (alpha > 0) {
    alpha -= 0.2;
    if (alpha < 0) alpha = 0;
    app.try_call({"wm", "attributes", root.path(), "-alpha", alpha});
    app.after(100, [root] { fade_out(root); });
  } else {
    root.destroy();
  }
}

}  // namespace lq::widgets
