/*
 * Opens notice windows and fading toasts, and decides where toplevels stand on the screen.
 * Placement has two layers: on_screen and clear_of compute on plain numbers, while keep_on_screen,
 * fit_to_content and center_child_window read a live window, pass its numbers through them and
 * write the geometry back. screen_room supplies the limits and remembers the last window frame it
 * saw in a static that later calls share. show_notion moves itself to the GUI thread, builds a
 * NotionWindow, centres it and brings it forward; create_transparent_window centres a toast and
 * leaves it to fade_out, which reschedules itself until the toast is gone.
 */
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

// Rounds towards minus infinity, where plain integer division rounds towards zero: -3 gives -((3 +
// 1) / 2) = -2, not -1.
int floor_half(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

UrlOpener& url_opener() {
  static UrlOpener opener = [](const std::string& url) {
    // Detached: the notice must not wait for the browser.
    std::thread([url] {
      // posix_spawnp takes an array of non-const char pointers ended by a null. The address is the
      // thread's own copy, which lives until the spawn has returned.
      std::vector<char*> argv = {const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()),
                                 nullptr};
      pid_t pid = 0;
      if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.data(), environ) == 0) {
        // Collects the child's exit status; without this it would stay a zombie while the program
        // runs. The wait blocks this thread alone.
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

// The frame of the program's windows as the window manager draws it, once
// one of them has been seen in it.
std::optional<tk::Edges>& seen_frame() {
  static std::optional<tk::Edges> edges;
  return edges;
}

// Sets a toplevel's size and place within its screen; `width` and `height`
// are the size it should have, `x` and `y` where it stands.
void place_on_screen(const tk::Widget& window, int width, int height, int x, int y, bool resized) {
  Placement p = on_screen(width, height, x, y, screen_room(window));
  // `resized` means the size is new and must be written even when on_screen left it alone.
  // Otherwise a size that fits is kept out of the geometry text, because an explicit size stops a
  // Tk toplevel from following what its content asks for.
  if (resized || p.width != width || p.height != height)
    tk::wm_set_geometry(window, geometry_text(p.width, p.height, p.x, p.y));
  else if (p.x != x || p.y != y)
    tk::wm_set_geometry(window, "+" + std::to_string(p.x) + "+" + std::to_string(p.y));
}

// The program's toplevels that are shown, bottom to top.
std::vector<std::string> mapped_toplevels() {
  std::string order;
  if (!tk::App::get().try_call({"wm", "stackorder", "."}, &order)) return {};
  return tk::split_list(order);
}

bool overlaps(const tk::Box& a, const tk::Box& b) {
  // Strict comparisons, so rectangles that merely touch do not overlap: one from 0 to 100 and one
  // starting at 100 are apart. clear_of relies on this to put a window flush against another.
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The rectangle a window placed at `p` takes on the screen, its frame
// included.
tk::Box outer(const Placement& p, const tk::Edges& f) {
  // x and y already name the frame's corner, so the edges add to the size alone.
  return {p.x, p.y, p.width + f.left + f.right, p.height + f.top + f.bottom};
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
  // Either all six fields are read or nothing is returned. In "200x100+-5+10" the sign character
  // is '+' and the number -5, so x is negative already.
  if (std::sscanf(g.c_str(), "%dx%d%c%d%c%d", &p.width, &p.height, &sx, &p.x, &sy, &p.y) != 6) return std::nullopt;
  if (sx == '-') p.x = -p.x;
  if (sy == '-') p.y = -p.y;
  return p;
}

ScreenRoom screen_room(const tk::Widget& window) {
  ScreenRoom room;
  room.area = tk::work_area(window);
  auto max = tk::split_list(tk::App::get().call({"wm", "maxsize", window.path()}));
  room.max_width = max.size() == 2 ? std::atoi(max[0].c_str()) : room.area.width;
  room.max_height = max.size() == 2 ? std::atoi(max[1].c_str()) : room.area.height;
  // The window's own frame comes first and also refreshes the remembered one, which serves windows
  // that have no frame yet.
  if (auto edges = tk::wm_frame_edges(window)) {
    seen_frame() = *edges;
    room.frame = *edges;
    return room;
  }
  if (!tk::window_manager_running(window)) return room;
  if (!seen_frame()) {
    // Before this window has its frame: the one another window has.
    for (const auto& name : mapped_toplevels())
      if (auto edges = tk::wm_frame_edges(tk::Widget(name))) {
        seen_frame() = *edges;
        break;
      }
  }
  room.frame = seen_frame().value_or(kTitleBarAllowance);
  return room;
}

Placement on_screen(int width, int height, int x, int y, const ScreenRoom& room) {
  const tk::Edges& f = room.frame;
  const tk::Box& a = room.area;
  // In a 1000x800 area at 0,0 with edges of 4 left, 4 right, 30 top and 8 bottom, a window gets at
  // most 992x762 if Tk's own limit is no smaller. One of 1200x300 at 50,600 becomes 992x300, its
  // outer box 1000x338, and it moves to 0,462.
  const int most_w = std::min(room.max_width, a.width - f.left - f.right);
  const int most_h = std::min(room.max_height, a.height - f.top - f.bottom);
  Placement p{std::max(1, std::min(width, most_w)), std::max(1, std::min(height, most_h)), x, y};
  const tk::Box o = outer(p, f);
  // std::clamp needs its upper bound to be no less than the lower one. The inner max ensures that
  // when the outer box is larger than the area, and the window then stands at the area's left or
  // top edge.
  p.x = std::clamp(x, a.x, std::max(a.x, a.x + a.width - o.width));
  p.y = std::clamp(y, a.y, std::max(a.y, a.y + a.height - o.height));
  return p;
}

// Tries the four sides of each box and takes the smallest move, counted as horizontal plus
// vertical distance. A frameless 200x100 window at 300,300 over a 300x200 box at 250,250 could go
// to x 50 or 550 (250 pixels) or y 150 or 450 (150 pixels); y 150 wins, as the first of the
// nearest.
Placement clear_of(const Placement& p, const std::vector<tk::Box>& others, const ScreenRoom& room) {
  const tk::Box at = outer(p, room.frame);
  auto clear = [&](const Placement& q) {
    const tk::Box o = outer(q, room.frame);
    const tk::Box& a = room.area;
    if (o.x < a.x || o.y < a.y || o.x + o.width > a.x + a.width || o.y + o.height > a.y + a.height) return false;
    return std::none_of(others.begin(), others.end(), [&](const tk::Box& b) { return overlaps(o, b); });
  };
  // A window that covers nothing is returned as it came, without a check against the work area.
  if (std::none_of(others.begin(), others.end(), [&](const tk::Box& b) { return overlaps(at, b); })) return p;
  // Against a side of one of them, the other way kept where the work area
  // lets it.
  std::vector<Placement> places;
  for (const tk::Box& b : others) {
    for (int x : {b.x - at.width, b.x + b.width}) {
      Placement q = on_screen(p.width, p.height, x, p.y, room);
      // on_screen pushes a place back into the work area. If that changed the coordinate being
      // tried, the window no longer stands against this side, so the place is dropped.
      if (q.x == x) places.push_back(q);
    }
    for (int y : {b.y - at.height, b.y + b.height}) {
      Placement q = on_screen(p.width, p.height, p.x, y, room);
      if (q.y == y) places.push_back(q);
    }
  }
  const Placement* best = nullptr;
  long best_move = 0;
  for (const Placement& q : places) {
    // A place beside one box may still cover another, so each is tested against all of them.
    if (!clear(q)) continue;
    const long move = std::labs(static_cast<long>(q.x) - p.x) + std::labs(static_cast<long>(q.y) - p.y);
    // `best` points into `places`, which must not grow from here on.
    if (!best || move < best_move) best = &q, best_move = move;
  }
  return best ? *best : p;
}

std::vector<tk::Box> topmost_windows(const tk::Widget& window) {
  std::vector<tk::Box> out;
  auto& app = tk::App::get();
  for (const auto& name : mapped_toplevels()) {
    if (name == window.path()) continue;
    std::string on;
    if (!app.try_call({"wm", "attributes", name, "-topmost"}, &on) || on != "1") continue;
    if (auto box = tk::wm_outer_box(tk::Widget(name))) out.push_back(*box);
  }
  return out;
}

std::string center_geometry(int px, int py, int pw, int ph, int cw, int ch) {
  // Halving each size on its own matters for odd sizes: widths 300 and 201 give 150 - 100 = 50,
  // while half of their difference, 99, would round down to 49.
  int x = px + floor_half(pw) - floor_half(cw);
  int y = py + floor_half(ph) - floor_half(ch);
  return geometry_text(cw, ch, x, y);
}

void center_child_window(const tk::Widget& parent, const tk::Widget& child) {
  auto& app = tk::App::get();
  if (!child.exists()) return;
  // Until Tk has done its pending layout, the requested sizes read below may be out of date.
  app.call({"update", "idletasks"});
  // Over the parent's window: a frame's own x and y count from its master.
  const tk::Widget p = (!parent.empty() && parent.exists()) ? parent.toplevel() : tk::root();
  int px = p.winfo_int("x"), py = p.winfo_int("y");
  int pw = window_size(p, "width", "reqwidth"), ph = window_size(p, "height", "reqheight");
  int cw = window_size(child, "width", "reqwidth"), ch = window_size(child, "height", "reqheight");
  tk::wm_set_geometry(child, center_geometry(px, py, pw, ph, cw, ch));
  keep_on_screen(child);
  // A window that stays on top (the reception monitor) would hide it; one
  // that stays on top itself lies above it anyway.
  std::string on;
  if (app.try_call({"wm", "attributes", child.path(), "-topmost"}, &on) && on == "1") return;
  const std::vector<tk::Box> above = topmost_windows(child);
  int x = 0, y = 0;
  if (above.empty() || !window_position(child, x, y)) return;
  // Built from values read after keep_on_screen, which may have moved or shrunk the window.
  const Placement at{window_size(child, "width", "reqwidth"), window_size(child, "height", "reqheight"), x, y};
  const Placement moved = clear_of(at, above, screen_room(child));
  if (moved.x != at.x || moved.y != at.y)
    tk::wm_set_geometry(child, "+" + std::to_string(moved.x) + "+" + std::to_string(moved.y));
}

void set_url_opener(UrlOpener opener) { url_opener() = std::move(opener); }
void open_in_browser(const std::string& url) {
  // An empty opener turns this into a no-op; calling an empty std::function would throw.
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
  // Has to come after the text widget is made, since it measures that widget's font.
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
  // With an address the button opens it and leaves the window up; without one it closes the
  // window.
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
  // Tk counts a text's width in "0" characters of its font, hence the measured "0". The lower
  // bound of 1 keeps the divisions below from dividing by zero.
  int char_w = std::max(1, std::atoi(app.call({"font", "measure", font, "0"}).c_str()));
  int line_h = std::max(1, std::atoi(app.call({"font", "metrics", font, "-linespace"}).c_str()));
  int screen_w = window.winfo_int("screenwidth"), screen_h = window.winfo_int("screenheight");
  // Room taken besides the text: the grid's spacing, the text's borders, the
  // button row and a window manager's frame and title bar.
  const int frame_w = 10 + 16 + 40;
  const int frame_h = 20 + 16 + 40 + 60;
  // With a 1920 pixel wide screen and 10 pixel characters, (1920 - 66) / 10 allows 185 characters,
  // so the default 60 stays. The members keep the size asked for; only the widget is cut down.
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
  // The size wanted comes from the content's request, not from the window's present size, so
  // place_on_screen could not tell that it changed; `true` makes it write the size.
  place_on_screen(window, std::max(least_width, content.winfo_int("reqwidth")),
                  std::max(least_height, content.winfo_int("reqheight")), x, y, true);
}

// Unlike the button's handler, which holds the address from when it was built, this reads the
// current `url`.
void NotionWindow::sure() {
  if (!url.empty()) open_in_browser(url);
  else close();
}

void NotionWindow::close() { window.destroy(); }

std::weak_ptr<NotionWindow> show_notion(const tk::Widget& master, const std::string& msg,
                                        const NotionOptions& o) {
  if (!tk::App::on_gui_thread()) {
    // The arguments are captured by value because the caller may have returned before the GUI
    // thread runs this.
    tk::App::post([master, msg, o] { show_notion(master, msg, o); });
    return {};
  }
  // For a posted call, master may have been destroyed in the meantime. The empty pointer returned
  // here looks the same as the one another thread gets.
  if (!master.exists()) return {};
  auto n = std::make_shared<NotionWindow>(master, msg, o.title, o.height, o.width, o.url);
  // `n` is the only owner so far; unless the window keeps a reference, the weak pointer returned
  // below would already have expired.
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
  // Set before the toast is first shown, since a window manager takes note of this flag when a
  // window is mapped.
  app.call({"wm", "overrideredirect", root.path(), 1});
  app.try_call({"wm", "attributes", root.path(), "-alpha", 0.8});
  tk::wm_set_topmost(root, true);
  tk::Widget box = tk::make("ttk::labelframe", root, {"-text", "栖蓝智能提示您"});
  box.pack({"-padx", 20, "-pady", 20});
  tk::Widget label = tk::make("ttk::label", box,
                              {"-text", message, "-font", "微软雅黑 20", "-foreground", "black",
                               "-anchor", "w"});
  label.pack({"-padx", 20, "-pady", 20});
  // The toast is topmost by now, so centring stops before the step that moves a window aside from
  // other topmost ones.
  center_child_window(parent, root);
  app.after(time, [root] { fade_out(root); });
  return root;
}

void fade_out(const tk::Widget& root) {
  if (!root.exists()) return;
  auto& app = tk::App::get();
  std::string a;
  double alpha = 0;
  // The window itself holds the state of the fading. If its opacity cannot be read, alpha stays 0
  // and the toast is destroyed at once.
  if (app.try_call({"wm", "attributes", root.path(), "-alpha"}, &a)) alpha = std::strtod(a.c_str(), nullptr);
  if (alpha > 0) {
    // From 0.8 the steps are about 0.6, 0.4, 0.2 and 0, 100 ms apart, and the call after that
    // destroys the window. A rounding remainder just above 0 costs one more step, which the clamp
    // ends at 0.
    alpha -= 0.2;
    if (alpha < 0) alpha = 0;
    app.try_call({"wm", "attributes", root.path(), "-alpha", alpha});
    app.after(100, [root] { fade_out(root); });
  } else {
    root.destroy();
  }
}

}  // namespace lq::widgets
