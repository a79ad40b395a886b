// Widgets as small value objects over their Tk path names.
//
//   tk::Widget top = tk::toplevel(tk::root(), {"-padx", 4});
//   tk::Widget b = tk::make("ttk::button", top, {"-text", "确认",
//                           "-style", tk::style("primary", "TButton")});
//   b.on_command([&] { ... });      // callback released with the widget
//   b.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
//
// All of it belongs to the GUI thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tk/app.h"

namespace lq::tk {

class Widget {
 public:
  Widget() = default;
  explicit Widget(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  bool empty() const { return path_.empty(); }
  bool exists() const;
  explicit operator bool() const { return !path_.empty(); }
  bool operator==(const Widget& o) const { return path_ == o.path_; }

  // `path sub args...`
  std::string call(const Args& args) const;
  std::string cget(const std::string& option) const;
  void configure(const Args& options) const;
  void destroy() const;

  // Geometry managers.
  void grid(const Args& options = {}) const;
  void pack(const Args& options = {}) const;
  void place(const Args& options = {}) const;
  void grid_rowconfigure(int row, const Args& options) const;
  void grid_columnconfigure(int column, const Args& options) const;

  // Sets -command to `fn`; the command is released with the widget.
  void on_command(Callback fn) const;
  // Sets any option that takes a command (e.g. -yscrollcommand) to `fn`,
  // which receives the arguments Tk appends.
  void set_command_option(const std::string& option,
                          std::function<void(const std::vector<std::string>&)> fn) const;
  void bind(const std::string& sequence, EventFn fn, bool add = true) const;

  // winfo queries.
  int winfo_int(const std::string& what) const;
  std::string winfo(const std::string& what) const;
  std::vector<Widget> children() const;
  Widget toplevel() const;
  // A fresh child path under this one ("<path>.<prefix><n>").
  std::string child_path(const std::string& prefix = "w") const;

  // Keyboard focus and input grab.
  void focus() const;
  void grab_set() const;
  void grab_release() const;

 private:
  std::string path_;
};

Widget root();  // "."

// Creates a widget of `type` ("ttk::frame", "text", ...) as a child of
// `parent`, with options, and returns it.
Widget make(const std::string& type, const Widget& parent, const Args& options = {});
// The same with a component's own options followed by its caller's
// (`more`, which win where both set one).
Widget make(const std::string& type, const Widget& parent, const Args& options, const Args& more);
Widget toplevel(const Widget& parent, const Args& options = {});

// Window-manager requests on a toplevel; the request is recorded in
// App::wm_requests because some have no visible effect without a window
// manager.
void wm_title(const Widget& top, const std::string& title);
std::string wm_geometry(const Widget& top);
void wm_set_geometry(const Widget& top, const std::string& geometry);
void wm_deiconify(const Widget& top);
void wm_iconify(const Widget& top);
void wm_withdraw(const Widget& top);
// Shows a toplevel in its normal state above the program's other windows and
// gives it the keyboard focus (on X11 de-iconifying alone does not raise a
// window that is shown already).
void wm_bring_to_front(const Widget& top);
void wm_set_topmost(const Widget& top, bool on);
void wm_on_close(const Widget& top, Callback fn);  // WM_DELETE_WINDOW

// Mouse wheel: `fn` receives the event with `delta` in multiples of 120 per
// notch (positive away from the user), from <MouseWheel> and, on X11, from
// <Button-4>/<Button-5>. With horizontal, the Shift variants are bound.
void bind_mouse_wheel(const Widget& w, EventFn fn, bool horizontal = false);

// A tooltip: after the pointer has rested on `w` for 250 ms a small window
// below and right of the pointer shows `text`; it follows the pointer and
// goes on leave or on a button press.
void add_tooltip(const Widget& w, const std::string& text, int wraplength = 300);
// Gives `w` a tooltip showing `text`, or, when it has one already, changes
// its text (also while it shows).
void set_tooltip_text(const Widget& w, const std::string& text, int wraplength = 300);
// The tooltip window of `w` while it is shown, else an empty widget.
Widget tooltip_window(const Widget& w);

// Keeps `object` alive as long as the widget exists.
template <class T>
std::shared_ptr<T> keep_with(const Widget& w, std::shared_ptr<T> object) {
  App::get().keep_alive(w.path(), object);
  return object;
}

// Parses a Tcl list (as returned by a command) into its elements.
std::vector<std::string> split_list(const std::string& list);

}  // namespace lq::tk
