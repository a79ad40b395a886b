// The desktop as the reception code sees it: top-level windows, their element
// trees, window calls by handle, synthetic keyboard and mouse input, the
// screen's pixels, the clipboard and the alert beep.
//
// The program talks to one process-wide back end (current()). On Linux that
// is the X11 back end when a display is reachable; tests install the
// in-memory `sim` back end (platform/sim.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lq::platform {

// ---------------------------------------------------------------- values

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

// Screen rectangle in physical pixels; covers [left, right) x [top, bottom).
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  Point centre() const { return {(left + right) / 2, (top + bottom) / 2}; }
  bool operator==(const Rect&) const = default;
};

// Red, green, blue, each 0..255.
struct Color {
  int r = 0;
  int g = 0;
  int b = 0;
  bool operator==(const Color&) const = default;
};

// 8-bit pixels, rows top to bottom, `channels` bytes a pixel: 1 grey,
// 2 grey+alpha, 3 RGB, 4 RGBA.
struct Image {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<std::uint8_t> pixels;
  std::uint8_t* at(int x, int y) { return pixels.data() + (static_cast<size_t>(y) * width + x) * channels; }
  const std::uint8_t* at(int x, int y) const {
    return pixels.data() + (static_cast<size_t>(y) * width + x) * channels;
  }
};

// Native handle of a top-level window (0 names no window).
using WindowHandle = std::int64_t;

// ---------------------------------------------------------------- failures

// Any failure the platform reports (a refused call, no display, ...).
class PlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The element has gone from the tree since it was found.
class ElementNotAvailable : public PlatformError {
 public:
  ElementNotAvailable() : PlatformError("element not available") {}
};

// No window with that handle or title exists.
class NoSuchWindow : public PlatformError {
 public:
  explicit NoSuchWindow(const std::string& what) : PlatformError("no such window: " + what) {}
};

// ---------------------------------------------------------------- elements

class Element;
using ElementPtr = std::shared_ptr<Element>;

// One element of a window's automation tree. Every read goes to the live
// tree; an element whose control has gone throws ElementNotAvailable.
class Element {
 public:
  virtual ~Element() = default;
  virtual std::string name() const = 0;
  virtual std::string class_name() const = 0;
  // The control type without its "Control" ending: "Window", "Pane",
  // "Button", "Edit", "Text", "List", "ListItem", "Document", "Image", ...
  virtual std::string control_type() const = 0;
  virtual Rect bounding_rectangle() const = 0;
  // Direct children in raw-view order, fetched anew on every call.
  virtual std::vector<ElementPtr> children() const = 0;
  // The parent, or null for a top-level window.
  virtual ElementPtr parent() const = 0;
  // The whole text of the element's Text pattern, or nothing when the
  // element offers no Text pattern.
  virtual std::optional<std::string> text_pattern() const = 0;
  // Handle of the element's own native window (top-level windows), else 0.
  virtual WindowHandle native_handle() const = 0;
  virtual bool is_offscreen() const = 0;
  virtual bool is_enabled() const = 0;
  virtual void set_focus() = 0;
  // A primary-button click at the centre of the bounding rectangle through
  // synthetic input (the pointer moves there first).
  virtual void click() = 0;
};

// The control type name as the automation layer spells it ("ButtonControl").
std::string control_type_name(const Element& e);

// The element's text as the desktop automation layer reports it: the Text
// pattern's text when the element has a class name and offers the pattern,
// otherwise its name.
std::string window_text(const Element& e);

// A visible element is shown and on the screen.
bool is_shown(const Element& e);

// ---------------------------------------------------------------- desktop

struct WindowInfo {
  WindowHandle handle = 0;
  std::string title;
  std::string class_name;
  Rect rect;
  bool visible = false;
  bool iconic = false;
  bool maximized = false;
  // The instance part of the window's class where the system has one (X11
  // WM_CLASS: "chromium (<profile folder>)" beside the class "Chromium").
  std::string class_instance;
};

enum class ShowCommand { restore, maximize, minimize, show, hide };

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Every top-level window, topmost first.
  virtual std::vector<WindowInfo> windows() = 0;
  // The automation element of a top-level window; NoSuchWindow when the
  // handle names none.
  virtual ElementPtr element(WindowHandle h) = 0;
  virtual bool is_window(WindowHandle h) = 0;
  // False for a handle that names no window.
  virtual bool is_iconic(WindowHandle h) = 0;
  // No effect for a handle that names no window.
  virtual void show_window(WindowHandle h, ShowCommand cmd) = 0;
  // NoSuchWindow for a handle that names no window.
  virtual void set_foreground(WindowHandle h) = 0;
  virtual WindowHandle foreground() = 0;
  // Asks the window to close, as its close button would; the program may
  // refuse or take its time, so callers look again. No effect for a handle
  // that names no window; PlatformError where windows cannot be closed.
  virtual void close_window(WindowHandle h);
  // Who a window belongs to, where the system tells (0 otherwise): the
  // process that shows it, and the window it is a dialog of (its
  // transient-for or owner window).
  virtual long window_pid(WindowHandle /*h*/) { return 0; }
  virtual WindowHandle owner_window(WindowHandle /*h*/) { return 0; }
};

// The desktop as the root of the automation tree: a "Pane" without a name
// whose children are the top-level windows' elements, topmost first.
ElementPtr desktop_root(Desktop& d);

// The first top-level window (topmost first) whose title equals `title`.
std::optional<WindowInfo> find_window(Desktop& d, const std::string& title, bool visible_only = false);
// The first top-level window whose title contains `part`.
std::optional<WindowInfo> find_window_containing(Desktop& d, const std::string& part, bool visible_only = false);
// The listing of one top-level window (the foreground one, say), or nothing.
std::optional<WindowInfo> window_info(Desktop& d, WindowHandle h);
// Every top-level window whose title equals `title`, topmost first.
std::vector<WindowInfo> find_windows(Desktop& d, const std::string& title);

// ---------------------------------------------------------------- input

enum class Key {
  enter, escape, backspace, tab, space, del, up, down, left, right, home, end, page_up, page_down, f4,
  a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v, w, x, y, z,
};

enum Modifier : unsigned { kNoMod = 0, kCtrl = 1, kAlt = 2, kShift = 4 };

// "Ctrl+Alt+X", "Enter": how keys are written in logs.
std::string key_name(Key k);
std::string chord_name(unsigned mods, Key k);

enum class MouseButton { left, right };

class Input {
 public:
  virtual ~Input() = default;
  // Presses and releases `k` while the modifiers are held.
  virtual void chord(unsigned mods, Key k) = 0;
  void key(Key k) { chord(kNoMod, k); }
  // Types Unicode text as key strokes.
  virtual void type_text(const std::string& utf8) = 0;
  virtual void move(Point p) = 0;
  // Moves the pointer to `p`, then clicks.
  virtual void click(Point p, MouseButton b = MouseButton::left) = 0;
  virtual void double_click(Point p) = 0;
  // One wheel event of `delta` at the pointer (120 is one notch; positive
  // turns the wheel forward, away from the user).
  virtual void wheel(int delta) = 0;
  virtual Point cursor() = 0;
};

// ---------------------------------------------------------------- screen

class Screen {
 public:
  virtual ~Screen() = default;
  // The primary screen, with its top-left corner at (0, 0).
  virtual Rect primary() = 0;
  // Pixels of a rectangle of the virtual desktop as 8-bit RGB; PlatformError
  // when the rectangle has no area or cannot be read.
  virtual Image capture(const Rect& r) = 0;
  // One pixel of the primary screen; PlatformError outside it.
  virtual Color pixel(int x, int y);
};

// ---------------------------------------------------------------- clipboard

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Each setter replaces the whole clipboard content; PlatformError when the
  // clipboard cannot be opened (another program holds it), content unchanged.
  virtual void set_text(const std::string& utf8) = 0;
  // A device-independent bitmap: BITMAPINFOHEADER, then the pixel rows.
  virtual void set_dib(const std::vector<std::uint8_t>& dib) = 0;
  virtual std::optional<std::string> text() = 0;
  virtual std::optional<std::vector<std::uint8_t>> dib() = 0;
};

// ---------------------------------------------------------------- hot-keys

enum class HotKeyWait { pressed, quit, failed };

// A system-wide hot-key, held until the object is destroyed.
class HotKey {
 public:
  virtual ~HotKey() = default;
  // Blocks until the key is pressed (pressed), stop() is called (quit) or
  // reading fails (failed).
  virtual HotKeyWait wait() = 0;
  // Ends a wait in progress and every later one with quit; any thread.
  virtual void stop() = 0;
};

// ---------------------------------------------------------------- back end

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string name() const = 0;  // "sim", "x11", "none"
  // Whether windows publish their element trees (the chat clients' controls);
  // reception of the desktop clients needs them.
  virtual bool has_element_trees() const { return false; }
  virtual Desktop& desktop() = 0;
  virtual Input& input() = 0;
  virtual Screen& screen() = 0;
  virtual Clipboard& clipboard() = 0;
  virtual void beep() = 0;
  // Registers a system-wide hot-key; null when another program holds it or
  // there is no desktop.
  virtual std::unique_ptr<HotKey> register_hotkey(unsigned mods, Key k) = 0;
};

// The process-wide back end. Made on first use: X11 when $DISPLAY names a
// display that can be opened, otherwise a back end without a desktop (no
// windows; input, screen and clipboard fail with PlatformError).
std::shared_ptr<Backend> current();
// Replaces the process-wide back end (tests install `sim`); null restores
// the default choice at the next current().
void install(std::shared_ptr<Backend> b);

// A back end with no desktop at all.
std::shared_ptr<Backend> make_null_backend(const std::string& reason);

// Shorthands for the current back end's parts.
inline Desktop& desktop() { return current()->desktop(); }
inline Input& input() { return current()->input(); }
inline Screen& screen() { return current()->screen(); }
inline Clipboard& clipboard() { return current()->clipboard(); }
inline void beep() { current()->beep(); }

}  // namespace lq::platform
