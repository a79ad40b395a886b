/*
 * Drives an X11 desktop through Xlib: it lists and controls windows, fakes keys and mouse with
 * XTest, reads pixels from the root window and serves the clipboard. One backend object is the
 * desktop, input, screen and clipboard at once, working on a main connection under mu_. The
 * clipboard has a second connection and a thread of its own under clip_mu_, both started at the
 * first clipboard call, and a hot-key waits on a further connection. Helpers ending in _locked
 * take no lock themselves. A window can vanish between two calls, so checks clear the connection's
 * error slot, make the request, wait for the server and then read the slot.
 */
#include "platform/x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <unordered_map>
#include <mutex>
#include <thread>

namespace lq::platform {

namespace {

// X errors on our own connections (a window that went away) are noted per
// connection instead of ending the process; errors on other connections
// (the GUI toolkit's) go on to the handler that was there before.
std::mutex g_err_mu;
// Maps each connection opened here to its latest X error code, 0 for none. Having an entry is what
// marks a connection as ours. It is not deleted, so the handler can still use it while static
// objects are destroyed at exit.
auto* g_errors = new std::unordered_map<Display*, int>();  // lives as long as the process
// The handler that on_x_error replaced, set once before the first connection is opened here.
XErrorHandler g_previous = nullptr;

// Xlib calls this on whichever thread is reading from the connection, hence the lock. A later
// error overwrites an earlier one, and the handler must not send requests on `d` itself.
int on_x_error(Display* d, XErrorEvent* e) {
  {
    std::lock_guard l(g_err_mu);
    auto it = g_errors->find(d);
    if (it != g_errors->end()) {
      it->second = e->error_code;
      return 0;
    }
  }
  // The lock is released by now, so the other handler does not run while g_err_mu is held.
  return g_previous ? g_previous(d, e) : 0;
}

// Returns null when the connection fails. A null name makes Xlib take the DISPLAY environment
// variable.
Display* open_display(const char* name) {
  static std::once_flag once;
  std::call_once(once, [] {
    // Must come before other Xlib calls, because the clipboard thread and hot-key waits use Xlib
    // beside the main thread.
    XInitThreads();
    g_previous = XSetErrorHandler(on_x_error);
  });
  Display* d = XOpenDisplay(name);
  if (d) {
    std::lock_guard l(g_err_mu);
    (*g_errors)[d] = 0;
  }
  return d;
}

// The entry goes after the close: XCloseDisplay still syncs with the server, and errors arriving
// then must find the connection listed or they would go to the previous handler.
void close_display(Display* d) {
  XCloseDisplay(d);
  std::lock_guard l(g_err_mu);
  g_errors->erase(d);
}

// Starts a checked sequence. Most requests are only buffered, so a round trip such as XSync has to
// come before last_error, or the error has not arrived yet.
void clear_error(Display* d) {
  std::lock_guard l(g_err_mu);
  (*g_errors)[d] = 0;
}

int last_error(Display* d) {
  std::lock_guard l(g_err_mu);
  auto it = g_errors->find(d);
  return it == g_errors->end() ? 0 : it->second;
}

// A key outside the switch is taken as a letter by its distance from Key::a: two places further
// gives XK_a + 2, which is XK_c. The letters in Key must stay consecutive, and a new key that is
// not a letter needs a case here.
KeySym keysym_of(Key k) {
  switch (k) {
    case Key::enter: return XK_Return;
    case Key::escape: return XK_Escape;
    case Key::backspace: return XK_BackSpace;
    case Key::tab: return XK_Tab;
    case Key::space: return XK_space;
    case Key::del: return XK_Delete;
    case Key::up: return XK_Up;
    case Key::down: return XK_Down;
    case Key::left: return XK_Left;
    case Key::right: return XK_Right;
    case Key::home: return XK_Home;
    case Key::end: return XK_End;
    case Key::page_up: return XK_Prior;
    case Key::page_down: return XK_Next;
    case Key::f4: return XK_F4;
    default: break;
  }
  return XK_a + (static_cast<int>(k) - static_cast<int>(Key::a));
}

// The lead byte gives the length, and each following byte adds six bits. For 发 (E5 8F 91), E5 >> 4
// is 14, so n is 3; 5, then 0x14F, then 0x53D1 is the code point. A byte that cannot lead a
// sequence comes out as a character of its own value, and a sequence cut off by the end yields the
// bits read so far.
std::vector<char32_t> utf8_decode(const std::string& s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (int j = 1; j < n && i + j < s.size(); ++j) cp = (cp << 6) | (static_cast<unsigned char>(s[i + j]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

class X11Backend;

// A key grabbed on the root window of a connection of its own.
class X11HotKey : public HotKey {
 public:
  // Takes over the connection, on which register_hotkey has already placed one grab per mask. The
  // pipe lets stop() wake the poll in wait(); -1 means there is none.
  X11HotKey(Display* d, KeyCode kc, std::vector<unsigned> masks) : d_(d), kc_(kc), masks_(std::move(masks)) {
    if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
  }
  // A thread inside wait() has to be stopped and back before this runs, since the connection and
  // the pipe are closed here.
  ~X11HotKey() override {
    for (unsigned m : masks_) XUngrabKey(d_, kc_, m, DefaultRootWindow(d_));
    close_display(d_);
    if (wake_[0] >= 0) {
      close(wake_[0]);
      close(wake_[1]);
    }
  }
  // Blocks until the chord is pressed, stop() is called or the connection breaks. Xlib may already
  // have moved events into its own queue, where poll cannot see them, so the queue is emptied
  // before each poll. stopped_ is not reset: after stop() later calls return quit at once.
  HotKeyWait wait() override {
    for (;;) {
      if (stopped_) return HotKeyWait::quit;
      {
        std::lock_guard l(mu_);
        while (XPending(d_)) {
          XEvent e;
          XNextEvent(d_, &e);
          // While a grabbed key is down the server sends this connection other key events too, the
          // release among them; those are dropped here. The modifiers need no test because the
          // grabs already select them.
          if (e.type == KeyPress && e.xkey.keycode == kc_) return HotKeyWait::pressed;
        }
      }
      pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // A signal interrupting the poll just leads to another round; revents is still 0 then.
      if (poll(fds, wake_[0] >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return HotKeyWait::failed;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return HotKeyWait::failed;
    }
  }
  void stop() override {
    // The flag is set before the byte is written, so a woken wait() sees it. The byte stays in the
    // pipe, which keeps a poll that starts late from blocking.
    stopped_ = true;
    if (wake_[1] >= 0) (void)!write(wake_[1], "q", 1);
  }

 private:
  Display* d_;
  KeyCode kc_;
  std::vector<unsigned> masks_;
  std::mutex mu_;
  std::atomic<bool> stopped_{false};
  int wake_[2] = {-1, -1};
};

// Refers to a window by its id and caches nothing about it: a read asks the server afresh, and
// once the window is gone it throws ElementNotAvailable.
class X11Element : public Element {
 public:
  X11Element(std::shared_ptr<X11Backend> b, Window w) : keep_(std::move(b)), b_(*keep_), w_(w) {}
  std::string name() const override;
  std::string class_name() const override;
  std::string control_type() const override {
    // The answer is constant, but a caller must still learn that the window has gone.
    check();
    return "Window";
  }
  Rect bounding_rectangle() const override;
  // Linux programs publish no automation tree here.
  std::vector<ElementPtr> children() const override {
    check();
    return {};
  }
  ElementPtr parent() const override {
    check();
    return nullptr;
  }
  std::optional<std::string> text_pattern() const override {
    check();
    return std::nullopt;
  }
  // Works without asking the server, so the id can be read even after the window has closed.
  WindowHandle native_handle() const override { return static_cast<WindowHandle>(w_); }
  bool is_offscreen() const override;
  bool is_enabled() const override {
    check();
    return true;
  }
  void set_focus() override;
  void click() override;

 private:
  void check() const;
  // Keeps the backend alive while an element exists. It must stay declared before b_, which is
  // initialised from it.
  std::shared_ptr<X11Backend> keep_;
  X11Backend& b_;
  Window w_;
};

// Must be owned by a shared_ptr, because element() calls shared_from_this() to give elements their
// share of the backend.
class X11Backend : public Backend, public Desktop, public Input, public Screen, public Clipboard,
                   public std::enable_shared_from_this<X11Backend> {
 public:
  explicit X11Backend(const char* name) {
    dpy_ = open_display(name);
    if (!dpy_) throw PlatformError("cannot open the X display");
    root_ = DefaultRootWindow(dpy_);
    int ev, err, maj, min;
    // A missing XTest is only noted here. Input calls throw for it later, while windows, capture
    // and clipboard work without it.
    has_xtest_ = XTestQueryExtension(dpy_, &ev, &err, &maj, &min);
  }
  ~X11Backend() override {
    // The clipboard thread ends first. The lent key codes are then given back while the connection
    // is still open, because the keyboard map belongs to the server and the changes would outlast
    // this program.
    stop_clipboard();
    if (dpy_) {
      return_spares_locked();
      close_display(dpy_);
    }
  }

  std::string name() const override { return "x11"; }
  Desktop& desktop() override { return *this; }
  Input& input() override { return *this; }
  Screen& screen() override { return *this; }
  Clipboard& clipboard() override { return *this; }
  void beep() override {
    std::lock_guard l(mu_);
    XBell(dpy_, 0);
    XFlush(dpy_);
  }

  // Returns null when the connection fails, the key has no key code or another client holds the
  // chord.
  std::unique_ptr<HotKey> register_hotkey(unsigned mods, Key k) override {
    std::lock_guard l(mu_);
    // A connection of its own lets the hot-key block in wait() without holding mu_ and keeps its
    // events apart from other traffic.
    Display* d = open_display(DisplayString(dpy_));
    if (!d) return nullptr;
    KeyCode kc = XKeysymToKeycode(d, keysym_of(k));
    if (!kc) {
      close_display(d);
      return nullptr;
    }
    unsigned base = 0;
    if (mods & kCtrl) base |= ControlMask;
    if (mods & kAlt) base |= Mod1Mask;
    if (mods & kShift) base |= ShiftMask;
    // Caps Lock and Num Lock must not hide the chord.
    std::vector<unsigned> masks;
    // A grab matches the modifier state exactly, so each lock state needs its own. Ctrl+Alt is 4 |
    // 8 = 12, and with Caps Lock (2) and Num Lock (16) the masks are 12, 14, 28 and 30.
    for (unsigned extra : {0u, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask),
                           static_cast<unsigned>(LockMask | Mod2Mask)})
      masks.push_back(base | extra);
    clear_error(d);
    for (unsigned m : masks) XGrabKey(d, kc, m, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    // XGrabKey has no reply; the sync brings in a refusal before last_error looks for it.
    XSync(d, False);
    if (last_error(d) == BadAccess) {  // another client holds it
      // One refused mask gives up the whole chord, so the grabs that did succeed are undone.
      for (unsigned m : masks) XUngrabKey(d, kc, m, DefaultRootWindow(d));
      close_display(d);
      return nullptr;
    }
    return std::make_unique<X11HotKey>(d, kc, masks);
  }

  // ------------------------------------------------------------ desktop

  std::vector<WindowInfo> windows() override {
    std::lock_guard l(mu_);
    std::vector<Window> list = client_list();
    std::vector<WindowInfo> out;
    // Walks the list backwards, so the top of the stacking order comes first. A window that
    // vanished since the listing has no info and is skipped. Hidden windows stay in the result
    // with visible false, apart from client leaders.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      auto info = info_locked(*it);
      if (info && !(!info->visible && leader_locked(*it))) out.push_back(*info);
    }
    return out;
  }

  ElementPtr element(WindowHandle h) override {
    // The window may still close right after this check; the element's own reads then throw.
    if (!is_window(h)) throw NoSuchWindow(std::to_string(h));
    return std::make_shared<X11Element>(shared_from_this(), static_cast<Window>(h));
  }

  bool is_window(WindowHandle h) override {
    std::lock_guard l(mu_);
    return exists_locked(static_cast<Window>(h));
  }

  bool is_iconic(WindowHandle h) override {
    std::lock_guard l(mu_);
    Window w = static_cast<Window>(h);
    return exists_locked(w) && iconic_locked(w);
  }

  void show_window(WindowHandle h, ShowCommand cmd) override {
    std::lock_guard l(mu_);
    Window w = static_cast<Window>(h);
    // A window that has gone is passed over silently here, whereas set_foreground throws.
    if (!exists_locked(w)) return;
    switch (cmd) {
      case ShowCommand::restore:
        // Restore undoes one thing at a time: a minimised window is brought back with its
        // maximised state untouched, and only a window that is not minimised has that state
        // removed.
        if (iconic_locked(w)) {
          XMapRaised(dpy_, w);
          send_active_locked(w);
        } else {
          send_state_locked(w, 0, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
        }
        break;
      case ShowCommand::maximize:
        XMapRaised(dpy_, w);
        send_state_locked(w, 1, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
        break;
      case ShowCommand::minimize: XIconifyWindow(dpy_, w, DefaultScreen(dpy_)); break;
      case ShowCommand::show: XMapWindow(dpy_, w); break;
      // XWithdrawWindow also notifies the window manager. Plain unmapping would produce no event
      // for a minimised window, which is already unmapped.
      case ShowCommand::hide: XWithdrawWindow(dpy_, w, DefaultScreen(dpy_)); break;
    }
    XSync(dpy_, False);
  }

  void set_foreground(WindowHandle h) override {
    std::lock_guard l(mu_);
    Window w = static_cast<Window>(h);
    if (!exists_locked(w)) throw NoSuchWindow(std::to_string(h));
    // The window manager is asked first; raising the window and setting the focus directly also
    // covers a desktop without one.
    send_active_locked(w);
    XRaiseWindow(dpy_, w);
    XWindowAttributes a;
    // Focusing a window that is not viewable is an X error, hence the look at map_state.
    if (XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable) XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }

  // The program sets this property itself. The result is 0 when it did not or when the window has
  // gone.
  long window_pid(WindowHandle h) override { return static_cast<long>(first_of_prop(h, "_NET_WM_PID")); }
  WindowHandle owner_window(WindowHandle h) override { return first_of_prop(h, "WM_TRANSIENT_FOR"); }

  // The first value of a window's 32-bit property, or 0.
  unsigned long first_of_prop(WindowHandle h, const char* prop) {
    std::lock_guard l(mu_);
    Window w = static_cast<Window>(h);
    if (!exists_locked(w)) return 0;
    auto v = prop_windows_locked(w, prop);
    return v.empty() ? 0 : v[0];
  }

  // Only a request: the program may ask its user or refuse, so the window can still be there when
  // this returns.
  void close_window(WindowHandle h) override {
    std::lock_guard l(mu_);
    Window w = static_cast<Window>(h);
    if (!exists_locked(w)) return;
    Atom del = atom("WM_DELETE_WINDOW");
    bool takes_delete = false;
    Atom* protocols = nullptr;
    int n = 0;
    if (XGetWMProtocols(dpy_, w, &protocols, &n) && protocols) {
      // Programs that handle the close button list WM_DELETE_WINDOW among their protocols.
      for (int i = 0; i < n; ++i) takes_delete |= protocols[i] == del;
      XFree(protocols);
    }
    if (takes_delete) {
      // What a window manager sends for the close button.
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = w;
      e.xclient.message_type = atom("WM_PROTOCOLS");
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(del);
      e.xclient.data.l[1] = CurrentTime;
      // An empty event mask delivers the message to the client that created the window, whatever
      // events that client has selected.
      XSendEvent(dpy_, w, False, NoEventMask, &e);
    } else {
      // Ask the window manager, if there is one.
      send_client_message_locked(w, "_NET_CLOSE_WINDOW", CurrentTime, 2, 0);
    }
    XSync(dpy_, False);
  }

  WindowHandle foreground() override {
    std::lock_guard l(mu_);
    // The window manager's own record comes first. Without it the input focus decides, which may
    // sit on an inner window and is traced up to the top one.
    auto v = prop_windows_locked(root_, "_NET_ACTIVE_WINDOW");
    if (!v.empty() && v[0]) return static_cast<WindowHandle>(v[0]);
    Window focus;
    int revert;
    XGetInputFocus(dpy_, &focus, &revert);
    // The values 0 (None) and 1 (PointerRoot) are focus modes and not windows.
    return focus > PointerRoot ? static_cast<WindowHandle>(top_of_locked(focus)) : 0;
  }

  // ------------------------------------------------------------ input

  void chord(unsigned mods, Key k) override {
    std::lock_guard l(mu_);
    need_xtest();
    std::vector<KeyCode> held;
    if (mods & kCtrl) held.push_back(XKeysymToKeycode(dpy_, XK_Control_L));
    if (mods & kAlt) held.push_back(XKeysymToKeycode(dpy_, XK_Alt_L));
    if (mods & kShift) held.push_back(XKeysymToKeycode(dpy_, XK_Shift_L));
    for (auto kc : held) XTestFakeKeyEvent(dpy_, kc, True, CurrentTime);
    KeyCode kc = XKeysymToKeycode(dpy_, keysym_of(k));
    if (!kc) throw PlatformError("no key code for " + key_name(k));
    XTestFakeKeyEvent(dpy_, kc, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, kc, False, CurrentTime);
    for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(dpy_, *it, False, CurrentTime);
    XSync(dpy_, False);
  }

  void type_text(const std::string& utf8) override {
    std::lock_guard l(mu_);
    need_xtest();
    for (char32_t cp : utf8_decode(utf8)) {
      // Below 0x100 the X key symbol equals the code point. Above that it is the code point with
      // 0x01000000 added, so 发 (U+53D1) becomes 0x010053D1. Newline and tab are sent as the Return
      // and Tab keys.
      KeySym sym = cp == U'\n' ? XK_Return : cp == U'\t' ? XK_Tab : cp < 0x100 ? static_cast<KeySym>(cp) : (0x01000000 | cp);
      type_keysym_locked(sym);
    }
    XSync(dpy_, False);
  }

  void move(Point p) override {
    std::lock_guard l(mu_);
    need_xtest();
    // Screen -1 stands for the screen the pointer is on.
    XTestFakeMotionEvent(dpy_, -1, p.x, p.y, CurrentTime);
    XSync(dpy_, False);
  }

  void click(Point p, MouseButton b) override {
    std::lock_guard l(mu_);
    need_xtest();
    // Button events land wherever the pointer is, so it is moved first, and it stays there
    // afterwards.
    XTestFakeMotionEvent(dpy_, -1, p.x, p.y, CurrentTime);
    unsigned button = b == MouseButton::left ? 1 : 3;
    XTestFakeButtonEvent(dpy_, button, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, button, False, CurrentTime);
    XSync(dpy_, False);
  }

  void double_click(Point p) override {
    std::lock_guard l(mu_);
    need_xtest();
    XTestFakeMotionEvent(dpy_, -1, p.x, p.y, CurrentTime);
    // Both clicks go out without a pause, so they arrive close enough together to count as a
    // double click.
    for (int i = 0; i < 2; ++i) {
      XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
      XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
    }
    XSync(dpy_, False);
  }

  void wheel(int delta) override {
    if (delta == 0) return;
    std::lock_guard l(mu_);
    need_xtest();
    // X11 knows only whole notches: buttons 4 (forward) and 5 (backward).
    int notches = std::max(1, (std::abs(delta) + 119) / 120);
    // The count is rounded up, so a small turn still scrolls: 30 gives 149 / 120 = 1 notch, 120
    // gives 1 and 121 gives 2. The sign only picks the button, so -240 is two presses of button 5.
    unsigned button = delta > 0 ? 4 : 5;
    for (int i = 0; i < notches; ++i) {
      XTestFakeButtonEvent(dpy_, button, True, CurrentTime);
      XTestFakeButtonEvent(dpy_, button, False, CurrentTime);
    }
    XSync(dpy_, False);
  }

  Point cursor() override {
    std::lock_guard l(mu_);
    Window r, c;
    int rx = 0, ry = 0, wx, wy;
    unsigned mask;
    XQueryPointer(dpy_, root_, &r, &c, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
  }

  // ------------------------------------------------------------ screen

  Rect primary() override {
    std::lock_guard l(mu_);
    int s = DefaultScreen(dpy_);
    return {0, 0, DisplayWidth(dpy_, s), DisplayHeight(dpy_, s)};
  }

  // The result has the size of `r`, three bytes a pixel in red, green, blue order. Parts of `r`
  // beyond the screen stay black.
  Image capture(const Rect& r) override {
    if (r.width() <= 0 || r.height() <= 0) throw PlatformError("empty capture rectangle");
    std::lock_guard l(mu_);
    XWindowAttributes ra;
    XGetWindowAttributes(dpy_, root_, &ra);
    Image img;
    img.width = r.width();
    img.height = r.height();
    img.channels = 3;
    img.pixels.assign(static_cast<size_t>(img.width) * img.height * 3, 0);
    // XGetImage fails for an area reaching outside the root window, so only the overlap is read.
    // With r = {-10, 0, 90, 50} the image is 100 wide, x0 is 0 and x1 is 90; screen column 0 lands
    // in image column 10 and columns 0 to 9 stay black.
    int x0 = std::max(r.left, 0), y0 = std::max(r.top, 0);
    int x1 = std::min(r.right, ra.width), y1 = std::min(r.bottom, ra.height);
    if (x1 <= x0 || y1 <= y0) return img;  // wholly off the screen: black
    clear_error(dpy_);
    XImage* xi = XGetImage(dpy_, root_, x0, y0, x1 - x0, y1 - y0, AllPlanes, ZPixmap);
    if (!xi) throw PlatformError("cannot read the screen");
    auto shift_of = [](unsigned long m) {
      int s = 0;
      while (m && !(m & 1)) {
        m >>= 1;
        ++s;
      }
      return s;
    };
    auto bits_of = [](unsigned long m) {
      int n = 0;
      for (; m; m >>= 1) n += m & 1;
      return n;
    };
    // The masks tell where each colour sits in a pixel value. 0xFF0000 gives shift 16 and 8 bits;
    // 0xF800 gives shift 11 and 5 bits.
    unsigned long masks[3] = {xi->red_mask, xi->green_mask, xi->blue_mask};
    int shifts[3], bits[3];
    for (int i = 0; i < 3; ++i) {
      shifts[i] = shift_of(masks[i]);
      bits[i] = bits_of(masks[i]);
    }
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        unsigned long px = XGetPixel(xi, x - x0, y - y0);
        auto* out = img.at(x - r.left, y - r.top);
        for (int i = 0; i < 3; ++i) {
          // Scales a channel of any depth to 0..255 with rounding. With 5 bits maxv is 31, so 16
          // becomes (4080 + 15) / 31 = 132 and 31 becomes 255. An empty mask gives maxv 0 and
          // would otherwise divide by zero.
          unsigned long v = (px & masks[i]) >> shifts[i];
          int maxv = (1 << bits[i]) - 1;
          out[i] = static_cast<std::uint8_t>(maxv > 0 ? (v * 255 + maxv / 2) / maxv : 0);
        }
      }
    XDestroyImage(xi);
    return img;
  }

  // ------------------------------------------------------------ clipboard

  void set_text(const std::string& utf8) override {
    start_clipboard();
    {
      // The content is stored before ownership is claimed, since requests can come in as soon as
      // the claim is made. The lock ends with this block because own_clipboard takes it again and
      // clip_mu_ is not recursive.
      std::lock_guard l(clip_mu_);
      clip_text_ = utf8;
      clip_dib_.reset();
    }
    own_clipboard();
  }

  // `dib` starts at the bitmap header; answer() puts the file header in front when another program
  // asks. Setting an image drops the text, as set_text drops the image.
  void set_dib(const std::vector<std::uint8_t>& dib) override {
    start_clipboard();
    {
      std::lock_guard l(clip_mu_);
      clip_text_.reset();
      clip_dib_ = dib;
    }
    own_clipboard();
  }

  std::optional<std::string> text() override {
    start_clipboard();
    {
      std::lock_guard l(clip_mu_);
      // While we own the clipboard the answer comes from memory, and it is empty if we hold an
      // image. Otherwise the owner is asked, outside this lock because request() takes it.
      if (still_owner_locked()) return clip_text_;
    }
    auto bytes = request("UTF8_STRING");
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  }

  std::optional<std::vector<std::uint8_t>> dib() override {
    start_clipboard();
    {
      std::lock_guard l(clip_mu_);
      if (still_owner_locked()) return clip_dib_;
    }
    auto bytes = request("image/bmp");
    // The other side sends a whole BMP file. Its 14-byte file header is cut off, the reverse of
    // bmp_file(), and anything shorter counts as no image.
    if (!bytes || bytes->size() < 14) return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin() + 14, bytes->end());
  }

  // ------------------------------------------------------------ for elements

  std::optional<WindowInfo> info(Window w) {
    std::lock_guard l(mu_);
    return info_locked(w);
  }

 private:
  void need_xtest() const {
    if (!has_xtest_) throw PlatformError("the X server offers no XTest input");
  }

  Atom atom(const char* n) { return XInternAtom(dpy_, n, False); }

  // Asking about a missing window raises an X error, which on_x_error records instead of ending
  // the process. Id 0 is ruled out first, as it names no window.
  bool exists_locked(Window w) {
    if (!w) return false;
    clear_error(dpy_);
    XWindowAttributes a;
    Status ok = XGetWindowAttributes(dpy_, w, &a);
    XSync(dpy_, False);
    return ok && last_error(dpy_) == 0;
  }

  // Reads any 32-bit property, not only window lists. The result is empty when the property is
  // missing or has another format, or when the window has gone.
  std::vector<unsigned long> prop_windows_locked(Window w, const char* prop) {
    std::vector<unsigned long> out;
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    clear_error(dpy_);
    if (XGetWindowProperty(dpy_, w, atom(prop), 0, 1 << 16, False, AnyPropertyType, &type, &format, &n, &after, &data) ==
            Success &&
        data && format == 32) {
      // Xlib hands out 32-bit items as an array of long, which is 8 bytes each on 64-bit Linux, so
      // reading them as 32-bit integers would go wrong.
      auto* v = reinterpret_cast<unsigned long*>(data);
      out.assign(v, v + n);
    }
    if (data) XFree(data);
    return out;
  }

  // Top-level client windows, bottom to top.
  std::vector<Window> client_list() {
    auto v = prop_windows_locked(root_, "_NET_CLIENT_LIST_STACKING");
    if (v.empty()) v = prop_windows_locked(root_, "_NET_CLIENT_LIST");
    if (!v.empty()) return {v.begin(), v.end()};
    // No window manager: the root's children that carry a title.
    std::vector<Window> out;
    Window r, p, *kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy_, root_, &r, &p, &kids, &n)) {
      for (unsigned i = 0; i < n; ++i)
        if (!title_locked(kids[i]).empty()) out.push_back(kids[i]);
      if (kids) XFree(kids);
    }
    return out;
  }

  // Prefers the UTF-8 title and falls back to the older WM_NAME, converted from its own encoding.
  // Empty when the window has neither.
  std::string title_locked(Window w) {
    std::string t;
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, w, atom("_NET_WM_NAME"), 0, 1 << 16, False, atom("UTF8_STRING"), &type, &format, &n,
                           &after, &data) == Success &&
        data && n) {
      t.assign(reinterpret_cast<char*>(data), n);
    }
    if (data) XFree(data);
    if (!t.empty()) return t;
    XTextProperty tp;
    if (XGetWMName(dpy_, w, &tp) && tp.value) {
      char** list = nullptr;
      int count = 0;
      // A positive result counts characters that could not be converted; the text is still usable,
      // so only negative values are failures.
      if (Xutf8TextPropertyToTextList(dpy_, &tp, &list, &count) >= Success && count > 0 && list) t = list[0];
      if (list) XFreeStringList(list);
      XFree(tp.value);
    }
    return t;
  }

  // Minimised is recorded in two places, the older WM_STATE and the newer _NET_WM_STATE; either
  // one is enough.
  bool iconic_locked(Window w) {
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    bool iconic = false;
    Atom wm_state = atom("WM_STATE");
    if (XGetWindowProperty(dpy_, w, wm_state, 0, 2, False, wm_state, &type, &format, &n, &after, &data) == Success &&
        data && n >= 1) {
      iconic = reinterpret_cast<long*>(data)[0] == IconicState;
    }
    if (data) XFree(data);
    if (iconic) return true;
    Atom hidden = atom("_NET_WM_STATE_HIDDEN");
    for (auto a : prop_windows_locked(w, "_NET_WM_STATE"))
      if (a == hidden) return true;
    return false;
  }

  // Returns nothing when the window has gone. The sync makes that error arrive before any other
  // property is read.
  std::optional<WindowInfo> info_locked(Window w) {
    clear_error(dpy_);
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy_, w, &a)) return std::nullopt;
    XSync(dpy_, False);
    if (last_error(dpy_)) return std::nullopt;
    WindowInfo i;
    i.handle = static_cast<WindowHandle>(w);
    i.title = title_locked(w);
    XClassHint ch;
    if (XGetClassHint(dpy_, w, &ch)) {
      if (ch.res_class) i.class_name = ch.res_class;
      if (ch.res_name) i.class_instance = ch.res_name;
      if (ch.res_name) XFree(ch.res_name);
      if (ch.res_class) XFree(ch.res_class);
    }
    int rx = 0, ry = 0;
    Window child;
    // The position in the attributes is relative to the parent, often the window manager's frame,
    // so the window's origin is translated to root coordinates. An 800 by 600 window found at
    // 100,130 gives {100, 130, 900, 730}.
    XTranslateCoordinates(dpy_, w, root_, 0, 0, &rx, &ry, &child);
    i.rect = {rx, ry, rx + a.width, ry + a.height};
    i.iconic = iconic_locked(w);
    // Minimising unmaps a window, yet it still counts as visible; visible is false only for one
    // that is hidden altogether.
    i.visible = a.map_state == IsViewable || i.iconic;
    Atom mv = atom("_NET_WM_STATE_MAXIMIZED_VERT"), mh = atom("_NET_WM_STATE_MAXIMIZED_HORZ");
    bool v = false, h = false;
    for (auto s : prop_windows_locked(w, "_NET_WM_STATE")) {
      v |= s == mv;
      h |= s == mh;
    }
    // Stretched in one direction only does not count as maximised.
    i.maximized = v && h;
    return i;
  }

  // A program's client leader (WM_CLIENT_LEADER naming itself): a window
  // that is never shown, only ties the program's windows together.
  bool leader_locked(Window w) {
    auto v = prop_windows_locked(w, "WM_CLIENT_LEADER");
    return !v.empty() && v[0] == w;
  }

  // Climbs from parent to parent until the next one is the root. The root itself, or a window that
  // cannot be queried, comes back unchanged.
  Window top_of_locked(Window w) {
    for (;;) {
      Window r, p, *kids = nullptr;
      unsigned n;
      if (!XQueryTree(dpy_, w, &r, &p, &kids, &n)) return w;
      if (kids) XFree(kids);
      if (p == r || p == None) return w;
      w = p;
    }
  }

  void send_client_message_locked(Window w, const char* type, long d0, long d1, long d2) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = atom(type);
    e.xclient.format = 32;
    e.xclient.data.l[0] = d0;
    e.xclient.data.l[1] = d1;
    e.xclient.data.l[2] = d2;
    // Goes to the root with the masks a window manager listens on, while the event's window field
    // names the target. With no window manager running, nothing acts on it.
    XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  }

  // The leading 1 says that the request comes from an ordinary application.
  void send_active_locked(Window w) { send_client_message_locked(w, "_NET_ACTIVE_WINDOW", 1, CurrentTime, 0); }

  // Action 0 removes and 1 adds. Both states travel in one message, so height and width change
  // together.
  void send_state_locked(Window w, long action, const char* a1, const char* a2) {
    send_client_message_locked(w, "_NET_WM_STATE", action, static_cast<long>(atom(a1)), static_cast<long>(atom(a2)));
  }

  void tap_locked(KeyCode kc, bool shift) {
    KeyCode sh = XKeysymToKeycode(dpy_, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(dpy_, sh, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, kc, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, kc, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(dpy_, sh, False, CurrentTime);
  }

  // Tries the key as it is, then with Shift, then a lent key code. For A the key's first symbol is
  // a and its second is A, so it is tapped with Shift. A symbol found only at a deeper level also
  // takes the lent code.
  void type_keysym_locked(KeySym sym) {
    KeyCode kc = XKeysymToKeycode(dpy_, sym);
    if (kc) {
      KeySym base = XkbKeycodeToKeysymCompat(kc, 0);
      KeySym shifted = XkbKeycodeToKeysymCompat(kc, 1);
      if (base == sym) return tap_locked(kc, false);
      if (shifted == sym) return tap_locked(kc, true);
    }
    // A character the keyboard map lacks: lend it a spare key code. The
    // loan stays in place while later characters take the next spare codes,
    // so the receiving program still finds the character when it reads the
    // key event a moment later.
    if (spares_.empty()) find_spares_locked();
    if (spares_.empty()) throw PlatformError("no spare key code to type a character");
    // X key codes start at 8, so 0 can mean that this symbol has no loan yet. A repeated character
    // reuses its loan.
    int code = 0;
    for (auto& [c, s] : lent_)
      if (s == sym) code = c;
    if (!code) {
      // Spares are used in turn: with 16 of them, the 17th new character takes index 16 % 16 = 0
      // and replaces the oldest loan, in lent_ as well.
      code = spares_[next_spare_++ % spares_.size()];
      // The symbol fills both levels, so the state of Shift does not change what is typed.
      KeySym syms[2] = {sym, sym};
      XChangeKeyboardMapping(dpy_, code, 2, syms, 1);
      XSync(dpy_, False);
      lent_[code] = sym;
    }
    tap_locked(static_cast<KeyCode>(code), false);
  }

  // Collects up to 16 key codes with no symbol at any level, from the highest down. The map holds
  // `per` symbols for each code: with min_kc 8 and 7 per code, code 10 starts at index 14.
  void find_spares_locked() {
    int min_kc, max_kc;
    XDisplayKeycodes(dpy_, &min_kc, &max_kc);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
    for (int c = max_kc; c >= min_kc && map && spares_.size() < 16; --c) {
      bool empty = true;
      for (int j = 0; j < per; ++j)
        if (map[(c - min_kc) * per + j] != NoSymbol) empty = false;
      if (empty) spares_.push_back(c);
    }
    if (map) XFree(map);
  }

  // Blanking a code makes it look unused again, so a later search for spares can find it.
  void return_spares_locked() {
    for (auto& [code, sym] : lent_) {
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(dpy_, code, 2, none, 1);
    }
    lent_.clear();
    XSync(dpy_, False);
  }

  // Index 0 is the plain symbol and 1 the shifted one. A level the key lacks gives NoSymbol.
  KeySym XkbKeycodeToKeysymCompat(KeyCode kc, int index) {
    int per = 0;
    KeySym* m = XGetKeyboardMapping(dpy_, kc, 1, &per);
    KeySym s = (m && index < per) ? m[index] : NoSymbol;
    if (m) XFree(m);
    return s;
  }

  // ---- clipboard owner: a second connection served by its own thread

  void start_clipboard() {
    std::lock_guard l(clip_mu_);
    // An open connection means the clipboard is already running, so callers can call this each
    // time.
    if (clip_dpy_) return;
    clip_dpy_ = open_display(DisplayString(dpy_));
    if (!clip_dpy_) throw PlatformError("cannot open the X display for the clipboard");
    // This window is not shown. It exists to own the clipboard and to receive the property in
    // which another owner delivers its content.
    clip_win_ = XCreateSimpleWindow(clip_dpy_, DefaultRootWindow(clip_dpy_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(clip_dpy_, clip_win_, PropertyChangeMask);
    XFlush(clip_dpy_);
    if (pipe(wake_) != 0) throw PlatformError("cannot start the clipboard thread");
    // Started last, since serve() uses the connection, the window and the pipe set up above.
    clip_thread_ = std::thread([this] { serve(); });
  }

  // Does nothing if the clipboard was not used. The thread is joined before the pipe and
  // connection it uses are closed. X keeps clipboard content with its owner, so ours is no longer
  // offered after this.
  void stop_clipboard() {
    if (!clip_thread_.joinable()) return;
    stopping_ = true;
    (void)!write(wake_[1], "x", 1);
    clip_thread_.join();
    close(wake_[0]);
    close(wake_[1]);
    XDestroyWindow(clip_dpy_, clip_win_);
    close_display(clip_dpy_);
  }

  // Like atom(), but on the clipboard connection, so it needs clip_mu_ and not mu_.
  Atom catom(const char* n) { return XInternAtom(clip_dpy_, n, False); }

  // Another client may have taken the clipboard since; ask the server.
  bool still_owner_locked() {
    // The server is asked because serve() may not have handled the loss yet. Once owner_ is false
    // it stays so, without a round trip, until own_clipboard().
    owner_ = owner_ && XGetSelectionOwner(clip_dpy_, catom("CLIPBOARD")) == clip_win_;
    return owner_;
  }

  void own_clipboard() {
    std::lock_guard l(clip_mu_);
    XSetSelectionOwner(clip_dpy_, catom("CLIPBOARD"), clip_win_, CurrentTime);
    XFlush(clip_dpy_);
    // XSetSelectionOwner reports nothing back, so the owner is read again to see whether the claim
    // worked.
    owner_ = XGetSelectionOwner(clip_dpy_, catom("CLIPBOARD")) == clip_win_;
    if (!owner_) throw PlatformError("the clipboard could not be taken");
  }

  // Asks the current owner for its content in the `target` format. serve() receives the answer, so
  // this must not be called from the clipboard thread.
  std::optional<std::vector<std::uint8_t>> request(const char* target) {
    std::unique_lock l(clip_mu_);
    reply_.reset();
    reply_done_ = false;
    Atom prop = catom("LQ_CLIP");
    XConvertSelection(clip_dpy_, catom("CLIPBOARD"), catom(target), prop, clip_win_, CurrentTime);
    // The byte written next makes serve() look at Xlib's queue, since this thread's own round
    // trips may have moved the answer there, out of poll's sight.
    XFlush(clip_dpy_);
    (void)!write(wake_[1], "r", 1);
    // Waiting releases clip_mu_, which serve() needs to store the answer. No answer within two
    // seconds, or a refusal, gives an empty result.
    if (!reply_cv_.wait_for(l, std::chrono::seconds(2), [&] { return reply_done_; })) return std::nullopt;
    return reply_;
  }

  void serve() {
    for (;;) {
      pollfd fds[2] = {{ConnectionNumber(clip_dpy_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // The timeout covers events that another thread's round trip has pulled into Xlib's queue:
      // the socket then shows nothing, but they are handled within about 200 ms.
      poll(fds, 2, 200);
      if (fds[1].revents & POLLIN) {
        // Empties the pipe; a byte left in it would make each further poll return at once.
        char buf[16];
        (void)!read(wake_[0], buf, sizeof buf);
      }
      if (stopping_) return;
      std::lock_guard l(clip_mu_);
      while (XPending(clip_dpy_)) {
        XEvent e;
        XNextEvent(clip_dpy_, &e);
        if (e.type == SelectionRequest) answer(e.xselectionrequest);
        // Another client has taken the clipboard, so the stored content is out of date and later
        // reads must go to the new owner.
        if (e.type == SelectionClear) {
          owner_ = false;
          clip_text_.reset();
          clip_dib_.reset();
        }
        if (e.type == SelectionNotify) {
          reply_.reset();
          // No property means that the owner refused the format. reply_ then stays empty, but
          // reply_done_ is still set so that request() need not wait out its two seconds.
          if (e.xselection.property != None) {
            Atom type;
            int format;
            unsigned long n = 0, after;
            unsigned char* data = nullptr;
            // Deletes the property once read, which tells the owner that the transfer is finished.
            // The limit counts 4-byte units, so up to 64 MiB is read; data that is not in 8-bit
            // format counts as no reply.
            if (XGetWindowProperty(clip_dpy_, clip_win_, e.xselection.property, 0, 1 << 24, True, AnyPropertyType, &type,
                                   &format, &n, &after, &data) == Success &&
                data && format == 8) {
              reply_ = std::vector<std::uint8_t>(data, data + n);
            }
            if (data) XFree(data);
          }
          reply_done_ = true;
          reply_cv_.notify_all();
        }
      }
    }
  }

  // Runs in serve() under clip_mu_. A request is answered even when it is refused, otherwise the
  // asking program would wait in vain.
  void answer(const XSelectionRequestEvent& r) {
    XSelectionEvent ev{};
    ev.type = SelectionNotify;
    ev.display = r.display;
    ev.requestor = r.requestor;
    ev.selection = r.selection;
    ev.target = r.target;
    ev.time = r.time;
    // Older clients name no property; by convention the target's name is used instead.
    ev.property = r.property != None ? r.property : r.target;
    Atom targets = catom("TARGETS"), utf8 = catom("UTF8_STRING"), bmp = catom("image/bmp");
    // Doubles as the reply to TARGETS and as the list a text request is checked against. It can be
    // sent as it is, because an Atom has the size of the long that Xlib expects for 32-bit items.
    std::vector<Atom> offered = {targets};
    if (clip_text_) {
      offered.push_back(utf8);
      offered.push_back(XA_STRING);
      offered.push_back(catom("text/plain;charset=utf-8"));
    }
    if (clip_dib_) offered.push_back(bmp);
    if (r.target == targets) {
      XChangeProperty(clip_dpy_, r.requestor, ev.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(offered.data()), static_cast<int>(offered.size()));
    } else if (clip_text_ && std::find(offered.begin(), offered.end(), r.target) != offered.end() && r.target != bmp) {
      XChangeProperty(clip_dpy_, r.requestor, ev.property, r.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(clip_text_->data()), static_cast<int>(clip_text_->size()));
    } else if (clip_dib_ && r.target == bmp) {
      // Other programs expect a complete BMP file, while the stored bytes lack the file header.
      std::vector<std::uint8_t> file = bmp_file(*clip_dib_);
      XChangeProperty(clip_dpy_, r.requestor, ev.property, bmp, 8, PropModeReplace, file.data(),
                      static_cast<int>(file.size()));
    } else {
      ev.property = None;
    }
    // Sent after the property is written, since the requestor reads it as soon as this event
    // arrives.
    XSendEvent(clip_dpy_, r.requestor, False, 0, reinterpret_cast<XEvent*>(&ev));
    XFlush(clip_dpy_);
  }

  // A BMP file is the device-independent bitmap behind a 14-byte file header.
  static std::vector<std::uint8_t> bmp_file(const std::vector<std::uint8_t>& dib) {
    // The numbers are stored low byte first. For a 52-byte bitmap the size field at offset 2 gets
    // 14 + 52 = 66.
    std::vector<std::uint8_t> f(14);
    auto put32 = [&](size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, static_cast<std::uint32_t>(14 + dib.size()));
    // A bitmap begins with the size of its own header, also low byte first: 40 0 0 0 reads as 40,
    // and the field at offset 10 gets 54. Input too short to tell is taken as 40.
    std::uint32_t header = dib.size() >= 4 ? dib[0] | dib[1] << 8 | dib[2] << 16 | dib[3] << 24 : 40;
    put32(10, 14 + header);
    f.insert(f.end(), dib.begin(), dib.end());
    return f;
  }

  // Guards dpy_ and the spare key codes. Holding it for a whole call keeps one thread's chord, or
  // its clear-and-check of the error slot, from mixing with another's.
  std::recursive_mutex mu_;
  Display* dpy_ = nullptr;
  Window root_ = 0;
  bool has_xtest_ = false;
  std::vector<int> spares_;          // key codes without symbols
  size_t next_spare_ = 0;
  std::map<int, KeySym> lent_;       // spare key code -> the symbol lent to it

  // Guards the clipboard connection, the content and the reply fields. No method holds it together
  // with mu_, so there is no lock order to keep.
  std::mutex clip_mu_;
  Display* clip_dpy_ = nullptr;
  Window clip_win_ = 0;
  std::thread clip_thread_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  bool owner_ = false;
  std::optional<std::string> clip_text_;
  std::optional<std::vector<std::uint8_t>> clip_dib_;
  std::condition_variable reply_cv_;
  // Separate from reply_, because an answer can arrive and still be empty.
  bool reply_done_ = false;
  std::optional<std::vector<std::uint8_t>> reply_;

  friend class X11Element;
};

// For members that need nothing else from the server; the others notice a missing window through
// info().
void X11Element::check() const {
  if (!b_.is_window(static_cast<WindowHandle>(w_))) throw ElementNotAvailable();
}

std::string X11Element::name() const {
  auto i = b_.info(w_);
  if (!i) throw ElementNotAvailable();
  return i->title;
}

std::string X11Element::class_name() const {
  auto i = b_.info(w_);
  if (!i) throw ElementNotAvailable();
  return i->class_name;
}

Rect X11Element::bounding_rectangle() const {
  auto i = b_.info(w_);
  if (!i) throw ElementNotAvailable();
  return i->rect;
}

bool X11Element::is_offscreen() const {
  auto i = b_.info(w_);
  if (!i) throw ElementNotAvailable();
  // A minimised window counts as visible in WindowInfo, so it is tested separately.
  return !i->visible || i->iconic;
}

void X11Element::set_focus() {
  // Checked first so that a closed window is reported as ElementNotAvailable and not as the
  // NoSuchWindow of set_foreground.
  check();
  b_.set_foreground(static_cast<WindowHandle>(w_));
}

// Clicks the centre of the window on the screen without raising it, so whatever lies on top at
// that point gets the click.
void X11Element::click() { b_.click(bounding_rectangle().centre(), MouseButton::left); }

}  // namespace

// Throws PlatformError when the display cannot be opened; a null name means the DISPLAY
// environment variable.
std::shared_ptr<Backend> make_x11_backend(const char* display_name) {
  return std::make_shared<X11Backend>(display_name);
}

}  // namespace lq::platform
