// The Tcl/Tk interpreter of the GUI thread, and the ways to talk to it.
//
// One App exists per process; it is created on the GUI thread (the main
// thread of the program), which is then the only thread that may touch Tk.
// Other threads hand work over with post() (ordered, never blocks) or
// post_and_wait(). A post made after the App is gone is dropped.
//
// Values always travel as separate Tcl objects (call() with an argument
// list); text from outside is never spliced into a script.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct Tcl_Interp;

namespace lq::tk {

// One argument of a Tcl command: text, or a number written as text.
class Arg {
 public:
  Arg(const char* s) : s_(s ? s : "") {}
  Arg(std::string s) : s_(std::move(s)) {}
  Arg(std::string_view s) : s_(s) {}
  Arg(int v) : s_(std::to_string(v)) {}
  Arg(long v) : s_(std::to_string(v)) {}
  Arg(long long v) : s_(std::to_string(v)) {}
  Arg(unsigned v) : s_(std::to_string(v)) {}
  Arg(unsigned long v) : s_(std::to_string(v)) {}
  Arg(double v);
  Arg(bool v) : s_(v ? "1" : "0") {}
  // A Tcl list of `items`, handed over as one list object whose elements
  // are objects of their own (a list of lists for nested ones): no text is
  // ever parsed as a list.
  static Arg list(std::vector<Arg> items);
  const std::string& str() const { return s_; }
  bool is_list() const { return items_ != nullptr; }
  const std::vector<Arg>& items() const { return *items_; }

 private:
  Arg() = default;
  std::string s_;
  std::shared_ptr<const std::vector<Arg>> items_;
};
using Args = std::vector<Arg>;

// A Tcl command failed; what() carries the interpreter's message.
class TclError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The fields of a Tk event that bindings receive.
struct Event {
  std::string widget;  // %W
  int x = 0, y = 0;    // %x %y
  int x_root = 0, y_root = 0;
  int delta = 0;       // %D: wheel delta (multiples of 120 per notch)
  int button = 0;      // %b
  int width = 0, height = 0;
  std::string keysym;  // %K
  unsigned state = 0;  // %s
};

using Callback = std::function<void()>;
// An error of Tcl code that the event loop ran (a binding, a widget's
// command, a timer script): the error's message and its Tcl trace.
using BackgroundErrorFn = std::function<void(const std::string& message, const std::string& trace)>;
using CommandFn = std::function<std::string(const std::vector<std::string>& args)>;
using EventFn = std::function<void(const Event&)>;

// What was asked of the window manager for a toplevel; kept because some
// requests (topmost, iconify) have no effect that can be read back without a
// window manager.
struct WmRequests {
  int topmost = -1;       // -1: never asked
  int iconify_count = 0;
  int deiconify_count = 0;
  int focus_count = 0;
  long focus_serial = 0;  // order of the last focus request among all windows
};

class App {
 public:
  App();   // on the GUI thread; Tcl, Tk, ttk theme, styles, fonts, locale
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  static App& get();            // the App of this process (must exist)
  static bool exists();
  static bool on_gui_thread();  // true on the thread that created the App
  // At program end, once the App is gone: ends Tcl for good, joining the
  // helper thread it keeps. No App may be created afterwards.
  static void finalize();

  Tcl_Interp* interp() const { return interp_; }

  // Runs one Tcl command; each element of `words` is one word of it.
  std::string call(const Args& words);
  // Like call(), but returns false instead of throwing.
  bool try_call(const Args& words, std::string* result = nullptr);
  // Runs script text that belongs to this program (never outside text).
  std::string eval_internal(const std::string& script);

  // Registers `fn` as a new Tcl command and returns its unique name. When
  // `owner` is a widget path, the command is deleted with that widget.
  std::string add_command(CommandFn fn, const std::string& owner = {});
  std::string add_command(Callback fn, const std::string& owner = {});
  void delete_command(const std::string& name);
  bool command_exists(const std::string& name) const;

  // Binds `fn` to `sequence` on a widget or a bind tag; with add, after the
  // bindings already there (like "+" in Tk).
  void bind(const std::string& tag, const std::string& sequence, EventFn fn, bool add = true);

  // Where errors of code run by the event loop go, in place of Tk's own
  // error dialog (which never shows). Default: the standard error output.
  // The handler runs on the GUI thread; what it throws is dropped.
  void set_background_error(BackgroundErrorFn fn);
  // Hands an error to that handler (also for timers, idle calls and posts
  // whose C++ function threw).
  void report_background_error(const std::string& message, const std::string& trace = {});

  // Timers on the GUI thread. after(0) runs at the loop's next turn.
  std::uintptr_t after(int ms, Callback fn);
  void after_cancel(std::uintptr_t id);
  void after_idle(Callback fn);

  // Keeps an object alive as long as the widget at `path` exists; it is
  // released at the next idle turn after the widget's destruction.
  void keep_alive(const std::string& path, std::shared_ptr<void> object);

  // Processes pending events (like Tcl's `update`) / idle work only.
  void update();
  void update_idletasks();
  // Runs events until `done` returns true or the main window is gone. The
  // condition is checked between events: make it true from something that
  // runs on the GUI thread (a posted call, a timer, a binding).
  void run_until(const std::function<bool()>& done);
  // Processes one event; with wait, blocks until one arrives.
  bool do_one_event(bool wait);
  // The main loop: runs until the main window "." is destroyed.
  void mainloop();

  // Thread-safe, ordered hand-over to the GUI thread. From the GUI thread
  // itself the function is queued too (it runs at the loop's next turn).
  // Returns false when the GUI is gone (the function is dropped).
  static bool post(Callback fn);
  // Runs fn on the GUI thread and waits for its end; on the GUI thread it
  // runs at once. Returns false when the GUI is gone before fn ran.
  static bool post_and_wait(Callback fn);

  // Requests to the window manager, recorded per toplevel.
  WmRequests& wm_requests(const std::string& toplevel);
  int bell_count() const { return bell_count_; }
  void bell(const std::string& widget);
  // Gives the keyboard focus to a window (forcing it to the front) and
  // records the request.
  void focus_window(const std::string& widget);

 private:
  friend struct AppAccess;
  void cleanup_widget(const std::string& path);

  Tcl_Interp* interp_ = nullptr;
  std::uint64_t next_id_ = 0;
  std::map<std::string, std::vector<std::string>> owned_commands_;  // path -> commands
  std::map<std::string, std::vector<std::shared_ptr<void>>> kept_;   // path -> objects
  std::map<std::string, WmRequests> wm_;
  int bell_count_ = 0;
  long focus_serial_ = 0;
  BackgroundErrorFn background_error_;
};

// Converts text as Tcl 8.6 hands it out (characters beyond the BMP as
// surrogate pairs, NUL as C0 80) into plain UTF-8. Text handed to Tcl goes
// the other way, so such characters round-trip; inside Tcl (string length,
// text indices) each of them still counts as two characters.
std::string from_tcl_utf8(std::string_view s);

}  // namespace lq::tk
