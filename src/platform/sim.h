// The in-memory desktop that tests script: windows with element trees,
// hit-tested clicks, keys delivered to the focused element, a pixel map, a
// clipboard and a log of every input. Nothing sleeps.
//
//   auto sim = std::make_shared<lq::platform::SimBackend>();
//   lq::platform::install(sim);
//   auto w = sim->add_window("微信", {0, 0, 800, 600});
//   auto send = w->add("发送(S)", "Button", {700, 550, 780, 590});
//   send->on_click = [&](lq::platform::SimElement&, int) { ... };
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/platform.h"

namespace lq::platform {

class SimBackend;

// One element of a simulated window. The scripting members (add, remove,
// set_...) are for tests; the Element members behave like the real
// automation layer: an element that was removed from its window (or whose
// window was closed) throws ElementNotAvailable on every read.
class SimElement : public Element, public std::enable_shared_from_this<SimElement> {
 public:
  SimElement(SimBackend* sim, std::string name, std::string control_type, Rect rect);

  // ---- Element
  std::string name() const override;
  std::string class_name() const override;
  std::string control_type() const override;
  Rect bounding_rectangle() const override;
  std::vector<ElementPtr> children() const override;
  ElementPtr parent() const override;
  std::optional<std::string> text_pattern() const override;
  WindowHandle native_handle() const override;
  bool is_offscreen() const override;
  bool is_enabled() const override;
  void set_focus() override;
  void click() override;

  // ---- scripting
  std::shared_ptr<SimElement> add(const std::string& name, const std::string& control_type, Rect rect = {});
  std::shared_ptr<SimElement> add(std::shared_ptr<SimElement> child);
  // The child at position `index` among the children (at the end when there
  // are fewer): a pop-up that comes in front of a window's other parts.
  std::shared_ptr<SimElement> insert(size_t index, std::shared_ptr<SimElement> child);
  // Detaches this element (and its subtree) from its parent; every handle to
  // it goes stale.
  void remove();
  void clear_children();
  void set_name(const std::string& n);
  void set_class_name(const std::string& c);
  void set_rect(Rect r);
  // Gives the element a Text pattern with this text (an edit box, a
  // document); nothing removes the pattern.
  void set_text(const std::string& t);
  void set_offscreen(bool v);
  void set_enabled(bool v);
  void set_control_type(const std::string& t);
  bool stale() const;
  bool focused() const;
  std::shared_ptr<SimElement> child(size_t i) const;
  std::vector<std::shared_ptr<SimElement>> sim_children() const;

  // Called (outside the sim's lock) when a click lands on this element;
  // `clicks` is 1 or 2. Without a handler, clicks go to the parent's; a
  // disabled element swallows them.
  std::function<void(SimElement&, int clicks)> on_click;
  // Keys sent while this element has the focus; return true when handled.
  // Unhandled keys get the default editing: an element with a Text pattern
  // takes typed text, Ctrl+V (clipboard text), Ctrl+A, Backspace; then the
  // backend's on_key.
  std::function<bool(SimElement&, unsigned mods, Key k)> on_key;

 private:
  friend class SimBackend;
  void check() const;
  void mark_stale();

  SimBackend* sim_;
  std::string name_;
  std::string class_name_;
  std::string control_type_;
  Rect rect_;
  std::optional<std::string> text_;
  bool offscreen_ = false;
  bool enabled_ = true;
  bool stale_ = false;
  bool all_selected_ = false;
  WindowHandle handle_ = 0;
  std::weak_ptr<SimElement> parent_;
  std::vector<std::shared_ptr<SimElement>> children_;
};

using SimElementPtr = std::shared_ptr<SimElement>;

// A window a test's window provider lists: the sim mirrors each by its key
// (a live browser, say) into a window of its own.
struct ProvidedWindow {
  std::string key;
  std::string title;
  std::string class_name;
  std::string class_instance;
  Rect rect;
  long pid = 0;                  // the process showing it (0: not told)
  std::string owner_key;         // the provided window it is a dialog of ("" = none)
};

// How often the reception code asked the desktop (idle-cost tests).
struct SimQueryCounts {
  size_t window_listings = 0;  // Desktop::windows()
  size_t tree_reads = 0;       // Element::children()
  size_t captures = 0;         // Screen::capture() (pixel reads included)
};

// Virtual time of the sim: every sleep first advances it, then runs the
// timed events that have come due.
class SimClock : public FakeClock {
 public:
  explicit SimClock(SimBackend* sim) : sim_(sim) {}
  void sleep_for(std::chrono::milliseconds d) override;
  void detach() { sim_ = nullptr; }  // the sim has gone; the clock stays usable

 private:
  std::atomic<SimBackend*> sim_;
};

class SimBackend : public Backend {
 public:
  explicit SimBackend(int screen_width = 1920, int screen_height = 1080);
  ~SimBackend() override;

  std::string name() const override { return "sim"; }
  bool has_element_trees() const override { return true; }
  Desktop& desktop() override;
  Input& input() override;
  Screen& screen() override;
  Clipboard& clipboard() override;
  void beep() override;
  // A registered chord typed through input() goes to its hot-key only.
  std::unique_ptr<HotKey> register_hotkey(unsigned mods, Key k) override;
  // Another program holds the chord: registering it fails.
  void hold_hotkey(unsigned mods, Key k);

  // ---- windows
  // A new top-level window, shown, on top of the others.
  SimElementPtr add_window(const std::string& title, Rect rect, const std::string& class_name = "");
  // Closes the window: it leaves the desktop and every element of it goes stale.
  void close_window(WindowHandle h);
  // Decides a close request of the program (Desktop::close_window, logged
  // "close <handle>"): false refuses it. Without one every request closes.
  std::function<bool(WindowHandle)> on_close_request;
  void set_class_instance(WindowHandle h, const std::string& instance);
  // Who a window belongs to (Desktop::window_pid, Desktop::owner_window).
  void set_window_owner(WindowHandle h, long pid, WindowHandle owner);
  // Lists windows on demand: before every window listing or look-up by
  // handle the sim mirrors the list, adding a window for a new key, renaming
  // one whose title changed and closing one whose key went. The mirrored
  // windows keep their state (foreground, minimised, maximised) here.
  void set_window_provider(std::function<std::vector<ProvidedWindow>()> provider);
  // The window mirrored for a provider key, or 0.
  WindowHandle provided_window(const std::string& key) const;
  SimElementPtr window(WindowHandle h) const;
  bool is_maximized(WindowHandle h) const;
  bool is_visible(WindowHandle h) const;
  void set_visible(WindowHandle h, bool v);

  // ---- screen
  void fill(Rect r, Color c);
  void set_pixel(int x, int y, Color c);

  // ---- input state
  // The user moves the mouse (not logged as our input).
  void user_moves_mouse(Point p);
  SimElementPtr focused_element() const;
  // Keys that no focused element handled (global chords such as Ctrl+Alt+X).
  std::function<void(unsigned mods, Key k)> on_key;
  // Wheel events, after they are logged.
  std::function<void(Point at, int delta)> on_wheel;

  // ---- time
  // The clock timed events run on: the sim's own virtual clock unless the
  // test gives another (whose sleeps then do not run events by themselves;
  // every desktop query, tree read, capture and input still does).
  std::shared_ptr<Clock> clock() const;
  void use_clock(std::shared_ptr<Clock> c);
  // Runs `fn` once the clock has passed now + `delay` (a file appears after
  // 2 s); `every` repeats it at that period (an icon blinks). Events run in
  // time order, outside the sim's lock, at the next sleep or query.
  void after(std::chrono::milliseconds delay, std::function<void()> fn);
  void every(std::chrono::milliseconds period, std::function<void()> fn);
  void cancel_events();
  void run_due_events();

  // ---- query counters
  SimQueryCounts query_counts() const;
  void reset_query_counts();

  // ---- clipboard
  // While locked (another program holds it) every clipboard call fails.
  void lock_clipboard(bool locked);

  // ---- log
  // Every input, window call, clipboard change and beep in order, e.g.
  // "move 10,20", "click 10,20", "double_click 5,5", "wheel -120",
  // "key Enter", "key Ctrl+V", "type 你好", "show 3 restore", "foreground 3",
  // "clipboard text 你好", "clipboard dib 1234", "beep".
  std::vector<std::string> events() const;
  void clear_events();
  // How many log entries begin with `prefix`.
  size_t count_events(const std::string& prefix) const;

  std::recursive_mutex& mutex() const { return mu_; }

 private:
  friend class SimElement;
  struct Win {
    SimElementPtr root;
    bool visible = true;
    bool iconic = false;
    bool maximized = false;
    std::string class_instance;
    long pid = 0;
    WindowHandle owner = 0;
  };
  struct Event {
    Clock::time_point due;
    std::chrono::milliseconds period{0};  // 0: once
    std::function<void()> fn;
  };
  class SimDesktop;
  class SimInput;
  class SimScreen;
  class SimClipboard;
  class SimHotKey;
  struct HotKeyState;
  bool deliver_hotkey(unsigned mods, Key k);

  void log(const std::string& e);
  // Timed events and the window provider, before a query.
  void tick();
  void sync_provided();
  void count(size_t SimQueryCounts::*what);
  void deliver_click(Point p, int clicks);
  void deliver_key(unsigned mods, Key k);
  void deliver_text(const std::string& text);
  SimElementPtr hit(Point p) const;
  Win* find(WindowHandle h);
  const Win* find(WindowHandle h) const;

  mutable std::recursive_mutex mu_;
  std::vector<Win> windows_;  // topmost first
  static constexpr WindowHandle kFirstHandle = 0x10010;
  WindowHandle foreground_ = 0;
  std::weak_ptr<SimElement> focus_;
  Point cursor_{};
  Image pixels_;
  bool clip_locked_ = false;
  std::optional<std::string> clip_text_;
  std::optional<std::vector<std::uint8_t>> clip_dib_;
  std::vector<std::string> events_;
  std::vector<std::weak_ptr<HotKeyState>> hotkeys_;
  std::vector<std::pair<unsigned, Key>> held_hotkeys_;
  std::shared_ptr<SimClock> own_clock_;
  std::shared_ptr<Clock> clock_;
  std::mutex events_mu_;
  std::vector<Event> events_due_;
  std::atomic<bool> firing_{false};
  std::function<std::vector<ProvidedWindow>()> provider_;
  std::map<std::string, WindowHandle> provided_;
  std::atomic<bool> syncing_{false};
  SimQueryCounts counts_;
  std::unique_ptr<SimDesktop> desktop_;
  std::unique_ptr<SimInput> input_;
  std::unique_ptr<SimScreen> screen_;
  std::unique_ptr<SimClipboard> clipboard_;
};

}  // namespace lq::platform
