/*
 * Supplies the parts of the desktop layer that need no particular window system, and holds the one
 * back end the process shares. The window searches and the desktop's root element ask
 * Desktop::windows() afresh on each call, so their answers are snapshots in its topmost-first
 * order. current() chooses a back end on first use and keeps it until install() replaces it, both
 * under one mutex. If X11 cannot be had, the choice falls on a null back end that lists no windows
 * and throws its stored reason on input, screen and clipboard calls.
 */
#include "platform/platform.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/x11.h"

namespace lq::platform {

std::string control_type_name(const Element& e) { return e.control_type() + "Control"; }

std::string window_text(const Element& e) {
  if (!e.class_name().empty()) {
    // A pattern that is present but holds empty text still wins: the result is then "", not the
    // name.
    if (auto t = e.text_pattern()) return *t;
  }
  return e.name();
}

bool is_shown(const Element& e) { return !e.is_offscreen(); }

namespace {

// Holds a plain reference, so the Desktop must outlive every ElementPtr made by desktop_root.
class DesktopRoot : public Element {
 public:
  explicit DesktopRoot(Desktop& d) : d_(d) {}
  std::string name() const override { return ""; }
  std::string class_name() const override { return "#32769"; }
  std::string control_type() const override { return "Pane"; }
  Rect bounding_rectangle() const override {
    Rect r;
    bool first = true;
    for (auto& w : d_.windows()) {
      // Starting from the first window keeps the default zero rectangle from stretching the union
      // to (0, 0). Windows {10,10,50,50} and {40,5,90,30} give {10,5,90,50}; no windows give an
      // empty rectangle. Hidden windows count too.
      if (first) r = w.rect;
      r = {std::min(r.left, w.rect.left), std::min(r.top, w.rect.top), std::max(r.right, w.rect.right),
           std::max(r.bottom, w.rect.bottom)};
      first = false;
    }
    return r;
  }
  std::vector<ElementPtr> children() const override {
    std::vector<ElementPtr> out;
    for (auto& w : d_.windows()) {
      try {
        // A window can close between the listing and this call, so the result may be shorter than
        // windows(). Other errors pass to the caller.
        out.push_back(d_.element(w.handle));
      } catch (const NoSuchWindow&) {
        // closed while listing
      }
    }
    return out;
  }
  ElementPtr parent() const override { return nullptr; }
  std::optional<std::string> text_pattern() const override { return std::nullopt; }
  WindowHandle native_handle() const override { return 0; }
  bool is_offscreen() const override { return false; }
  bool is_enabled() const override { return true; }
  void set_focus() override {}
  void click() override { throw PlatformError("the desktop cannot be clicked"); }

 private:
  Desktop& d_;
};

}  // namespace

ElementPtr desktop_root(Desktop& d) { return std::make_shared<DesktopRoot>(d); }

std::optional<WindowInfo> find_window(Desktop& d, const std::string& title, bool visible_only) {
  for (auto& w : d.windows())
    if (w.title == title && (!visible_only || w.visible)) return w;
  return std::nullopt;
}

// The match is by bytes and case-sensitive. An empty part is found in every title, so it yields
// the first window that passes the visibility test.
std::optional<WindowInfo> find_window_containing(Desktop& d, const std::string& part, bool visible_only) {
  for (auto& w : d.windows())
    if (w.title.find(part) != std::string::npos && (!visible_only || w.visible)) return w;
  return std::nullopt;
}

std::optional<WindowInfo> window_info(Desktop& d, WindowHandle h) {
  if (!h) return std::nullopt;
  for (auto& w : d.windows())
    if (w.handle == h) return w;
  return std::nullopt;
}

std::vector<WindowInfo> find_windows(Desktop& d, const std::string& title) {
  std::vector<WindowInfo> out;
  for (auto& w : d.windows())
    if (w.title == title) out.push_back(w);
  return out;
}

std::string key_name(Key k) {
  switch (k) {
    case Key::enter: return "Enter";
    case Key::escape: return "Esc";
    case Key::backspace: return "Backspace";
    case Key::tab: return "Tab";
    case Key::space: return "Space";
    case Key::del: return "Delete";
    case Key::up: return "Up";
    case Key::down: return "Down";
    case Key::left: return "Left";
    case Key::right: return "Right";
    case Key::home: return "Home";
    case Key::end: return "End";
    case Key::page_up: return "PageUp";
    case Key::page_down: return "PageDown";
    case Key::f4: return "F4";
    default: break;
  }
  // Relies on a to z being consecutive in Key: Key::c is 2 past Key::a, giving "C". A new key that
  // is not a letter needs its own case above.
  int i = static_cast<int>(k) - static_cast<int>(Key::a);
  return std::string(1, static_cast<char>('A' + i));
}

// The order is fixed whatever way the bits were combined: kShift | kCtrl with Key::v gives
// "Ctrl+Shift+V".
std::string chord_name(unsigned mods, Key k) {
  std::string s;
  if (mods & kCtrl) s += "Ctrl+";
  if (mods & kAlt) s += "Alt+";
  if (mods & kShift) s += "Shift+";
  return s + key_name(k);
}

Color Screen::pixel(int x, int y) {
  Rect p = primary();
  if (!p.contains({x, y})) throw PlatformError("point outside the primary screen");
  // Right and bottom are exclusive, so (10, 20) becomes {10,20,11,21}, a single pixel. Reading
  // three bytes below relies on capture returning RGB.
  Image img = capture({x, y, x + 1, y + 1});
  const auto* px = img.at(0, 0);
  return {px[0], px[1], px[2]};
}

void Desktop::close_window(WindowHandle) { throw PlatformError("windows cannot be closed on this desktop"); }

// ---------------------------------------------------------------- null back end

namespace {

// The bases after Backend are private, so outside code reaches them only through the accessors,
// which all return this same object.
class NullBackend : public Backend, Desktop, Input, Screen, Clipboard {
 public:
  explicit NullBackend(std::string reason) : reason_(std::move(reason)) {}
  std::string name() const override { return "none"; }
  Desktop& desktop() override { return *this; }
  Input& input() override { return *this; }
  Screen& screen() override { return *this; }
  Clipboard& clipboard() override { return *this; }
  void beep() override {}
  std::unique_ptr<HotKey> register_hotkey(unsigned, Key) override { return nullptr; }

  std::vector<WindowInfo> windows() override { return {}; }
  ElementPtr element(WindowHandle h) override { throw NoSuchWindow(std::to_string(h)); }
  bool is_window(WindowHandle) override { return false; }
  bool is_iconic(WindowHandle) override { return false; }
  void show_window(WindowHandle, ShowCommand) override {}
  void set_foreground(WindowHandle h) override { throw NoSuchWindow(std::to_string(h)); }
  WindowHandle foreground() override { return 0; }

  void chord(unsigned, Key) override { fail(); }
  void type_text(const std::string&) override { fail(); }
  void move(Point) override { fail(); }
  void click(Point, MouseButton) override { fail(); }
  void double_click(Point) override { fail(); }
  void wheel(int) override { fail(); }
  Point cursor() override { fail(); }

  Rect primary() override { fail(); }
  Image capture(const Rect&) override { fail(); }

  void set_text(const std::string&) override { fail(); }
  void set_dib(const std::vector<std::uint8_t>&) override { fail(); }
  std::optional<std::string> text() override { fail(); }
  std::optional<std::vector<std::uint8_t>> dib() override { fail(); }

 private:
  // Being noreturn lets the overrides that have a result call it without a return statement.
  [[noreturn]] void fail() const { throw PlatformError(reason_); }
  std::string reason_;
};

std::mutex g_mu;
std::shared_ptr<Backend> g_backend;

}  // namespace

std::shared_ptr<Backend> make_null_backend(const std::string& reason) {
  return std::make_shared<NullBackend>(reason);
}

std::shared_ptr<Backend> current() {
  std::lock_guard lock(g_mu);
  // The lock is held while the back end is made, so two first callers cannot make two. The mutex
  // is not recursive: nothing run here may call current() or install().
  if (!g_backend) {
    const char* disp = std::getenv("DISPLAY");
    if (disp && *disp) {
      try {
        g_backend = make_x11_backend(nullptr);
      } catch (const PlatformError& e) {
        // The fallback is stored like a real back end, so the display is not tried again until
        // install(nullptr) clears it.
        g_backend = make_null_backend(e.what());
      }
    } else {
      g_backend = make_null_backend("no display");
    }
  }
  return g_backend;
}

void install(std::shared_ptr<Backend> b) {
  std::lock_guard lock(g_mu);
  // Callers holding the old shared_ptr keep that back end alive. A bare reference from desktop()
  // or input() does not, so it must not be used across an install.
  g_backend = std::move(b);
}

}  // namespace lq::platform
