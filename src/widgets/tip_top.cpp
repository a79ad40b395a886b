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

// The size a toplevel has, or asks for while it has none yet (a window not
// mapped yet reports 1).
int window_size(const tk::Widget& window, const char* what, const char* req) {
  int v = window.winfo_int(what);
  return v > 1 ? v : window.winfo_int(req);
}

// Sets a toplevel's size and place within its screen; `width` and `height`
// are the size it should have, `x` and `y` where it stands.
void place_on_screen(const tk::Widget& window, int width, int height, int x, int y, bool resized) {
  auto max = tk::split_list(tk::App::get().call({"wm", "maxsize", window.path()}));
  int max_w = max.size() == 2 ? std::atoi(max[0].c_str()) : width;
  int max_h = max.size() == 2 ? std::atoi(max[1].c_str()) : height;
  Placement p = on_screen(width, height, x, y, window.winfo_int("screenwidth"), window.winfo_int("screenheight"),
                          max_w, max_h);
  if (resized || p.width != width || p.height != height)
    tk::wm_set_geometry(window, geometry_text(p.width, p.height, p.x, p.y));
  else if (p.x != x || p.y != y)
    tk::wm_set_geometry(window, "+" + std::to_string(p.x) + "+" + std::to_string(p.y));
}

// The position part of a toplevel's geometry.
bool window_position(const tk::Widget& window, int& x, int& y) {
  auto g = window_geometry(window);
  if (!g) return false;
  x = g->x;
  y = g->y;
  return true;
}

}  // namespace

std::string geometry_text(int width, int height, int x, int y) {
  return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" + std::to_string(y);
}

std::optional<Placement> window_geometry(const tk::Widget& window) {
  std::string g = tk::wm_geometry(window);
  Placement p{0, 0, 0, 0};
  char sx = '+', sy = '+';
  if (std::sscanf(g.c_str(), "%dx%d%c%d%c%d", &p.width, &p.height, &sx, &p.x, &sy, &p.y) != 6) return std::nullopt;
  if (sx == '-') p.x = -p.x;
  if (sy == '-') p.y = -p.y;
  return p;
}

Placement on_screen(int width, int height, int x, int y, int screen_width, int screen_height, int max_width,
                    int max_height) {
  Placement p{std::max(1, std::min(width, max_width)), std::max(1, std::min(height, max_height)), x, y};
  p.x = std::clamp(x, 0, std::max(0, screen_width - p.width));
  p.y = std::clamp(y, 0, std::max(0, screen_height - p.height));
  return p;
}

std::string center_geometry(int px, int py, int pw, int ph, int cw, int ch) {
  int x = px + floor_half(pw) - floor_half(cw);
  int y = py + floor_half(ph) - floor_half(ch);
  return geometry_text(cw, ch, x, y);
}

void center_child_window(const tk::Widget& parent, const tk::Widget& child) {
  auto& app = tk::App::get();
  if (!child.exists()) return;
  app.call({"update", "idletasks"});
  // Over the parent's window: a frame's own x and y count from its master.
  const tk::Widget p = (!parent.empty() && parent.exists()) ? parent.toplevel() : tk::root();
  int px = p.winfo_int("x"), py = p.winfo_int("y");
  int pw = window_size(p, "width", "reqwidth"), ph = window_size(p, "height", "reqheight");
  int cw = window_size(child, "width", "reqwidth"), ch = window_size(child, "height", "reqheight");
  tk::wm_set_geometry(child, center_geometry(px, py, pw, ph, cw, ch));
  keep_on_screen(child);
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
  if (!window.exists()) return;
  tk::App::get().update_idletasks();
  int x = 0, y = 0;
  if (!window_position(window, x, y)) return;
  place_on_screen(window, window_size(window, "width", "reqwidth"), window_size(window, "height", "reqheight"), x,
                  y, false);
}

void fit_to_content(const tk::Widget& window, const tk::Widget& content, int least_width, int least_height) {
  if (!window.exists() || !content.exists()) return;
  tk::App::get().update_idletasks();
  int x = 0, y = 0;
  if (!window_position(window, x, y)) return;
  place_on_screen(window, std::max(least_width, content.winfo_int("reqwidth")),
                  std::max(least_height, content.winfo_int("reqheight")), x, y, true);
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
