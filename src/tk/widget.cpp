/*
 * Drives Tk windows by their path: the Widget methods and the wm helpers build a Tcl command
 * around the path and hand it to the one App. make() invents a path under the parent, creates the
 * widget there and returns a handle. A handle can outlive its window, so exists() asks Tk each
 * time. Tooltips are the part with state of its own: the event bindings of a widget share one
 * TooltipState, which a map lets the other tooltip functions find by path.
 */
#include "tk/widget.h"

#include <tcl.h>

#include <map>

namespace lq::tk {

namespace {

Args concat(Args head, const Args& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Counts up for the whole program and is not set back, so child_path gives no number twice, even
// after a widget is destroyed.
std::uint64_t g_child_counter = 0;

}  // namespace

std::vector<std::string> split_list(const std::string& list) {
  App& app = App::get();
  Tcl_Obj* obj = Tcl_NewStringObj(list.data(), static_cast<int>(list.size()));
  // The reference keeps the object alive while elems points into it; the texts are copied out
  // before it is dropped. "{a b} c" gives "a b" and "c", and a text that is no valid list gives an
  // empty result.
  Tcl_IncrRefCount(obj);
  int n = 0;
  Tcl_Obj** elems = nullptr;
  std::vector<std::string> out;
  if (Tcl_ListObjGetElements(app.interp(), obj, &n, &elems) == TCL_OK) {
    for (int i = 0; i < n; ++i) {
      int len = 0;
      const char* p = Tcl_GetStringFromObj(elems[i], &len);
      out.push_back(from_tcl_utf8(std::string_view(p, static_cast<size_t>(len))));
    }
  }
  Tcl_DecrRefCount(obj);
  return out;
}

bool Widget::exists() const {
  if (path_.empty() || !App::exists()) return false;
  std::string r;
  return App::get().try_call({"winfo", "exists", path_}, &r) && r == "1";
}

std::string Widget::call(const Args& args) const { return App::get().call(concat({path_}, args)); }

std::string Widget::cget(const std::string& option) const { return call({"cget", option}); }

void Widget::configure(const Args& options) const { call(concat({"configure"}, options)); }

void Widget::destroy() const {
  if (App::exists()) App::get().try_call({"destroy", path_});
}

void Widget::grid(const Args& options) const {
  App::get().call(concat({"grid", path_}, options));
}
void Widget::pack(const Args& options) const {
  App::get().call(concat({"pack", path_}, options));
}
void Widget::place(const Args& options) const {
  App::get().call(concat({"place", path_}, options));
}
void Widget::grid_rowconfigure(int row, const Args& options) const {
  App::get().call(concat({"grid", "rowconfigure", path_, row}, options));
}
void Widget::grid_columnconfigure(int column, const Args& options) const {
  App::get().call(concat({"grid", "columnconfigure", path_, column}, options));
}

void Widget::on_command(Callback fn) const {
  std::string name = App::get().add_command(std::move(fn), path_);
  configure({"-command", name});
}

void Widget::set_command_option(const std::string& option,
                                std::function<void(const std::vector<std::string>&)> fn) const {
  // The wrapper hands Tcl an empty result. That suits options such as -yscrollcommand, but not
  // those that need an answer, such as -validatecommand.
  std::string name = App::get().add_command(
      CommandFn([fn = std::move(fn)](const std::vector<std::string>& a) {
        fn(a);
        return std::string();
      }),
      path_);
  configure({option, name});
}

void Widget::bind(const std::string& sequence, EventFn fn, bool add) const {
  App::get().bind(path_, sequence, std::move(fn), add);
}

int Widget::winfo_int(const std::string& what) const {
  std::string r = App::get().call({"winfo", what, path_});
  return static_cast<int>(std::strtol(r.c_str(), nullptr, 10));
}

std::string Widget::winfo(const std::string& what) const {
  return App::get().call({"winfo", what, path_});
}

std::vector<Widget> Widget::children() const {
  std::vector<Widget> out;
  for (auto& p : split_list(winfo("children"))) out.emplace_back(p);
  return out;
}

Widget Widget::toplevel() const { return Widget(winfo("toplevel")); }

std::string Widget::child_path(const std::string& prefix) const {
  // The root's own path is a dot already, and keeping it would give "..button1" instead of
  // ".button1". Below ".frame2" the result is like ".frame2.button3".
  std::string base = path_ == "." ? "" : path_;
  return base + "." + prefix + std::to_string(++g_child_counter);
}

void Widget::focus() const { App::get().call({"focus", path_}); }
void Widget::grab_set() const { App::get().call({"grab", "set", path_}); }
void Widget::grab_release() const { App::get().try_call({"grab", "release", path_}); }

Widget root() { return Widget("."); }

Widget make(const std::string& type, const Widget& parent, const Args& options) {
  std::string prefix = type;
  // Only the part after the last colon goes into the path: "ttk::label" gives one like ".label7".
  // It has to begin in lower case, as Tk refuses window names that start with a capital.
  auto pos = prefix.rfind(':');
  if (pos != std::string::npos) prefix = prefix.substr(pos + 1);
  std::string path = parent.child_path(prefix);
  App::get().call(concat({type, path}, options));
  return Widget(path);
}

Widget make(const std::string& type, const Widget& parent, const Args& options, const Args& more) {
  return make(type, parent, concat(options, more));
}

Widget toplevel(const Widget& parent, const Args& options) {
  return make("toplevel", parent, options);
}

void wm_title(const Widget& top, const std::string& title) {
  App::get().call({"wm", "title", top.path(), title});
}
std::string wm_geometry(const Widget& top) {
  return App::get().call({"wm", "geometry", top.path()});
}
void wm_set_geometry(const Widget& top, const std::string& geometry) {
  App::get().call({"wm", "geometry", top.path(), geometry});
}
void wm_deiconify(const Widget& top) {
  ++App::get().wm_requests(top.path()).deiconify_count;
  App::get().call({"wm", "deiconify", top.path()});
}
void wm_iconify(const Widget& top) {
  ++App::get().wm_requests(top.path()).iconify_count;
  // Tk refuses to iconify some windows, transient ones for instance, so this is only tried; the
  // request is counted either way.
  App::get().try_call({"wm", "iconify", top.path()});
}
void wm_withdraw(const Widget& top) { App::get().call({"wm", "withdraw", top.path()}); }
void wm_bring_to_front(const Widget& top) {
  wm_deiconify(top);
  App::get().call({"raise", top.path()});
  top.focus();
}
void wm_set_topmost(const Widget& top, bool on) {
  App::get().wm_requests(top.path()).topmost = on ? 1 : 0;
  App::get().try_call({"wm", "attributes", top.path(), "-topmost", on});
}
void wm_on_close(const Widget& top, Callback fn) {
  // Once a handler is set Tk no longer destroys the window itself, so fn has to do it if the
  // window is to close.
  std::string name = App::get().add_command(std::move(fn), top.path());
  App::get().call({"wm", "protocol", top.path(), "WM_DELETE_WINDOW", name});
}

void bind_mouse_wheel(const Widget& w, EventFn fn, bool horizontal) {
  // The three bindings share one handler, so any state it keeps is common to them. Button events
  // carry no wheel distance, so 120 per notch is filled in, positive away from the user as in
  // MouseWheel events.
  auto shared = std::make_shared<EventFn>(std::move(fn));
  std::string mod = horizontal ? "Shift-" : "";
  w.bind("<" + mod + "MouseWheel>", [shared](const Event& e) { (*shared)(e); });
  // X11 reports wheel notches as buttons 4 (away from the user) and 5.
  w.bind("<" + mod + "Button-4>", [shared](const Event& e) {
    Event c = e;
    c.delta = 120;
    (*shared)(c);
  });
  w.bind("<" + mod + "Button-5>", [shared](const Event& e) {
    Event c = e;
    c.delta = -120;
    (*shared)(c);
  });
}

namespace {

// Waiting means that timer is set, showing means that tip is set; hide() ends either one.
struct TooltipState {
  std::string widget;
  std::string text;
  int wraplength = 300;
  std::uintptr_t timer = 0;
  Widget tip;
  Widget label;
  int x = 0, y = 0;

  void hide() {
    if (timer) {
      App::get().after_cancel(timer);
      timer = 0;
    }
    if (!tip.empty()) {
      tip.destroy();
      tip = Widget();
      label = Widget();
    }
  }
  void place() {
    // The offset of 12 pixels keeps the tip from opening under the pointer, where it would cause a
    // Leave event and close again. A pointer at 200,150 gives "+212+162".
    if (!tip.empty() && tip.exists())
      wm_set_geometry(tip, "+" + std::to_string(x + 12) + "+" + std::to_string(y + 12));
  }
  void set_text(const std::string& t) {
    text = t;
    if (!label.empty() && label.exists()) label.configure({"-text", text});
  }
  void show() {
    // The timer has fired, so its id is cleared before any return; hide() would otherwise cancel a
    // stale one. The widget may have gone during the delay.
    timer = 0;
    if (text.empty() || !Widget(widget).exists()) return;
    tip = make("toplevel", Widget(widget).toplevel(), {"-background", "#fffff0"});
    App::get().call({"wm", "overrideredirect", tip.path(), 1});
    label = make("label", tip,
                        {"-text", text, "-justify", "left", "-background", "#fffff0",
                         "-foreground", "#212529", "-relief", "solid", "-borderwidth", 1,
                         "-wraplength", wraplength, "-padx", 4, "-pady", 2});
    label.pack();
    place();
  }
};

// The pointers are weak because the bindings own the state; the map is only for finding it.
std::map<std::string, std::weak_ptr<TooltipState>>& tooltips() {
  static std::map<std::string, std::weak_ptr<TooltipState>> m;
  return m;
}

}  // namespace

void add_tooltip(const Widget& w, const std::string& text, int wraplength) {
  auto st = std::make_shared<TooltipState>();
  st->widget = w.path();
  st->text = text;
  st->wraplength = wraplength;
  tooltips()[w.path()] = st;
  w.bind("<Enter>", [st](const Event& e) {
    // Drops an earlier timer or tip, so that a second Enter does not leave two behind. The tip
    // opens after 250 ms at the latest pointer position, since Motion keeps updating x and y.
    st->hide();
    st->x = e.x_root;
    st->y = e.y_root;
    st->timer = App::get().after(250, [st] { st->show(); });
  });
  w.bind("<Motion>", [st](const Event& e) {
    st->x = e.x_root;
    st->y = e.y_root;
    st->place();
  });
  w.bind("<Leave>", [st](const Event&) { st->hide(); });
  w.bind("<ButtonPress>", [st](const Event&) { st->hide(); });
  w.bind("<Destroy>", [st, path = w.path()](const Event& e) {
    // A binding on a toplevel also receives the events of the windows inside it, and a child's end
    // must not remove this tooltip.
    if (e.widget != path) return;
    st->hide();
    tooltips().erase(path);
  });
}

void set_tooltip_text(const Widget& w, const std::string& text, int wraplength) {
  auto it = tooltips().find(w.path());
  // Reusing the state avoids a second set of bindings. An open tip takes the new text at once, the
  // wrap length from its next showing.
  if (it != tooltips().end())
    if (auto st = it->second.lock()) {
      st->wraplength = wraplength;
      st->set_text(text);
      return;
    }
  add_tooltip(w, text, wraplength);
}

Widget tooltip_window(const Widget& w) {
  auto it = tooltips().find(w.path());
  if (it == tooltips().end()) return Widget();
  auto st = it->second.lock();
  if (!st || st->tip.empty() || !st->tip.exists()) return Widget();
  return st->tip;
}

}  // namespace lq::tk
