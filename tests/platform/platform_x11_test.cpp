// The X11 back end against a real (virtual) X server: a plain Xlib window
// made here stands in for a chat client.
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/platform.h"
#include "platform/x11.h"

using namespace lq::platform;

namespace {

// Xvfb resets itself when its last client leaves; one connection held for
// the whole run keeps the next test from meeting a server in the middle of it.
struct HoldDisplay : ::testing::Environment {
  Display* dpy = nullptr;
  void SetUp() override { dpy = XOpenDisplay(nullptr); }
  void TearDown() override {
    if (dpy) XCloseDisplay(dpy);
  }
};
const auto* const kHold = ::testing::AddGlobalTestEnvironment(new HoldDisplay);

struct TestWindow {
  Display* dpy = nullptr;
  Window win = 0;

  TestWindow(const char* title, int x, int y, int w, int h, unsigned long rgb) {
    dpy = XOpenDisplay(nullptr);
    if (!dpy) return;
    XSetWindowAttributes a{};
    a.background_pixel = rgb;
    a.override_redirect = False;
    win = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                        CWBackPixel, &a);
    Xutf8SetWMProperties(dpy, win, title, title, nullptr, 0, nullptr, nullptr, nullptr);
    XSelectInput(dpy, win, KeyPressMask | ExposureMask | StructureNotifyMask);
    XMapRaised(dpy, win);
    // Wait until it is on the screen.
    for (;;) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == MapNotify) break;
    }
    XClearWindow(dpy, win);
    XSync(dpy, False);
  }
  ~TestWindow() {
    if (dpy) {
      if (win) XDestroyWindow(dpy, win);
      XCloseDisplay(dpy);
    }
  }

  // The text of the key presses that reached the window so far.
  std::string typed() {
    std::string s;
    XSync(dpy, False);
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == MappingNotify) XRefreshKeyboardMapping(&e.xmapping);
      if (e.type != KeyPress) continue;
      char buf[16];
      KeySym sym;
      int n = XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
      if (sym == XK_Return)
        s += "⏎";
      else if (sym == 0x01004F60)  // 你, lent a spare key code
        s += "你";
      else
        s.append(buf, n);
    }
    return s;
  }
};

}  // namespace

namespace {
int g_foreign_errors = 0;
int count_error(Display*, XErrorEvent*) {
  ++g_foreign_errors;
  return 0;
}
}  // namespace

// First in this file: the back end takes over X error handling when its
// first connection opens, and must pass on what is not its own.
TEST(X11Backend, SwallowsOnlyItsOwnErrors) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no X display";
  XSetErrorHandler(count_error);  // as the GUI toolkit does
  auto b = make_x11_backend();
  EXPECT_FALSE(b->desktop().is_window(0x7ffffff0));  // a BadWindow on the back end's connection
  EXPECT_EQ(g_foreign_errors, 0);
  Display* other = XOpenDisplay(nullptr);
  ASSERT_TRUE(other);
  XDestroyWindow(other, 0x7ffffff0);
  XSync(other, False);
  EXPECT_EQ(g_foreign_errors, 1);
  XCloseDisplay(other);
}

TEST(X11Backend, FindsAWindowByTitleReadsItsPixelsAndTypesIntoIt) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no X display";
  TestWindow tw("千牛接待台 测试", 40, 30, 200, 120, 0x00FF8000);
  ASSERT_TRUE(tw.dpy);
  auto b = make_x11_backend();
  EXPECT_EQ(b->name(), "x11");

  auto info = find_window(b->desktop(), "千牛接待台 测试");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->handle, static_cast<WindowHandle>(tw.win));
  EXPECT_EQ(info->rect, (Rect{40, 30, 240, 150}));
  EXPECT_FALSE(find_window(b->desktop(), "千牛接待台"));
  EXPECT_TRUE(find_window_containing(b->desktop(), "接待台"));

  // A Linux window has no automation tree below it.
  auto el = b->desktop().element(info->handle);
  EXPECT_EQ(el->name(), "千牛接待台 测试");
  EXPECT_TRUE(el->children().empty());
  EXPECT_FALSE(b->desktop().is_iconic(info->handle));

  EXPECT_EQ(b->screen().pixel(100, 80), (Color{255, 128, 0}));
  Image shot = b->screen().capture({30, 20, 60, 50});
  EXPECT_EQ(shot.width, 30);
  EXPECT_EQ(shot.height, 30);
  EXPECT_EQ(shot.at(20, 20)[1], 128);
  EXPECT_THROW(b->screen().pixel(100000, 0), PlatformError);

  // Typing needs the focus on the window.
  b->desktop().set_foreground(info->handle);
  EXPECT_EQ(b->desktop().foreground(), info->handle);
  b->input().move({100, 80});
  b->input().type_text("Hi there!你");
  b->input().key(Key::enter);
  EXPECT_EQ(tw.typed(), "Hi there!你⏎");
  EXPECT_EQ(b->input().cursor(), (Point{100, 80}));

  XDestroyWindow(tw.dpy, tw.win);
  XSync(tw.dpy, False);
  EXPECT_FALSE(b->desktop().is_window(info->handle));
  EXPECT_THROW(el->name(), ElementNotAvailable);
  EXPECT_THROW(b->desktop().set_foreground(info->handle), NoSuchWindow);
  tw.win = 0;
}

TEST(X11Backend, ClipboardTextRoundTrip) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no X display";
  auto a = make_x11_backend();
  auto b = make_x11_backend();
  a->clipboard().set_text("你好，世界");
  EXPECT_EQ(a->clipboard().text(), "你好，世界");
  EXPECT_EQ(b->clipboard().text(), "你好，世界");  // served to another client
  b->clipboard().set_dib({40, 0, 0, 0, 1, 2});
  EXPECT_EQ(a->clipboard().dib(), (std::vector<std::uint8_t>{40, 0, 0, 0, 1, 2}));
}

TEST(X11Backend, GlobalHotKeyIsHeldOnceAndHeard) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no X display";
  auto a = make_x11_backend();
  auto b = make_x11_backend();
  auto key = a->register_hotkey(kCtrl | kAlt | kShift, Key::q);
  ASSERT_TRUE(key);
  EXPECT_EQ(b->register_hotkey(kCtrl | kAlt | kShift, Key::q), nullptr);  // already taken
  b->input().chord(kCtrl | kAlt | kShift, Key::q);
  EXPECT_EQ(key->wait(), HotKeyWait::pressed);
  std::thread stopper([&] { key->stop(); });
  EXPECT_EQ(key->wait(), HotKeyWait::quit);
  stopper.join();
  key.reset();
  EXPECT_TRUE(b->register_hotkey(kCtrl | kAlt | kShift, Key::q));  // free again
}

// A window that honours WM_DELETE_WINDOW closes on the close request; one
// that does not take the protocol stays (only a window manager could act).
TEST(X11Backend, CloseRequestReachesAWindowThatHonoursIt) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no X display";
  TestWindow honours("关闭我", 10, 10, 80, 60, 0x00FFFFFF);
  TestWindow plain("不理会", 100, 10, 80, 60, 0x00FFFFFF);
  ASSERT_TRUE(honours.dpy && plain.dpy);
  Atom del = XInternAtom(honours.dpy, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(honours.dpy, honours.win, &del, 1);
  XClassHint hint{const_cast<char*>("lq-instance"), const_cast<char*>("LqClass")};
  XSetClassHint(honours.dpy, honours.win, &hint);
  XSync(honours.dpy, False);

  auto b = make_x11_backend();
  auto info = find_window(b->desktop(), "关闭我");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->class_name, "LqClass");
  EXPECT_EQ(info->class_instance, "lq-instance");
  b->desktop().close_window(info->handle);
  b->desktop().close_window(static_cast<WindowHandle>(plain.win));

  // The window's own event loop: it destroys itself on the request.
  bool asked = false;
  for (int i = 0; i < 500 && !asked; ++i) {
    while (XPending(honours.dpy)) {
      XEvent e;
      XNextEvent(honours.dpy, &e);
      if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == del) asked = true;
    }
    if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(asked);
  XDestroyWindow(honours.dpy, honours.win);
  XSync(honours.dpy, False);
  honours.win = 0;
  EXPECT_FALSE(b->desktop().is_window(info->handle));
  EXPECT_FALSE(find_window(b->desktop(), "关闭我"));
  EXPECT_TRUE(b->desktop().is_window(static_cast<WindowHandle>(plain.win)));
}
