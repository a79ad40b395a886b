// A headed browser under the (virtual) X server: its window is told apart by
// the profile folder in its class instance, and the browser's unmapped
// client-leader window is not listed.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "config/deploy.h"
#include "platform/platform.h"
#include "platform/x11.h"
#include "webdriver/edge.h"

using namespace lq::platform;

namespace {

// X errors on the test's own connection (a window of another test that
// went away between listing and asking) are passed over; the others go on
// to the handler that was there before.
Display* g_own = nullptr;
XErrorHandler g_before = nullptr;
int skip_own_errors(Display* d, XErrorEvent* e) { return d == g_own ? 0 : g_before(d, e); }

// Unmapped top-level windows that name themselves their client leader.
std::vector<Window> leaders(Display* d) {
  g_own = d;
  g_before = XSetErrorHandler(skip_own_errors);
  struct Restore {
    ~Restore() { XSetErrorHandler(g_before); }
  } restore;
  std::vector<Window> out;
  Window r, p, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &r, &p, &kids, &n)) return out;
  Atom leader = XInternAtom(d, "WM_CLIENT_LEADER", False);
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsUnmapped) continue;
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, kids[i], leader, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32 && count == 1 && *reinterpret_cast<unsigned long*>(data) == kids[i])
      out.push_back(kids[i]);
    if (data) XFree(data);
  }
  if (kids) XFree(kids);
  return out;
}

}  // namespace

TEST(X11Browser, WindowFoundByProfileFolderLeaderSkipped) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) GTEST_SKIP() << "no X display";
  lq::config::Deploy settings;
  settings.set_bool("webdriver.headless", false);
  lq::config::set_current(settings);
  lq::webdriver::Edge browser;
  browser.get("data:text/html;charset=utf-8,<title>接待台</title>");
  const std::string instance = "chromium (" + browser.profile_dir().string() + ")";

  auto b = make_x11_backend();
  std::optional<WindowInfo> mine;
  for (int i = 0; i < 200 && !mine; ++i) {
    for (const auto& w : b->desktop().windows())
      if (w.class_instance == instance && w.title.find("接待台") != std::string::npos) mine = w;
    if (!mine) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(mine) << "no window of class instance " << instance;
  EXPECT_EQ(mine->title, "接待台 - Chromium");
  EXPECT_EQ(mine->class_name, "Chromium");
  EXPECT_TRUE(mine->visible);

  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  auto hidden = leaders(d);
  XCloseDisplay(d);
  ASSERT_FALSE(hidden.empty()) << "the browser made no client-leader window";
  for (const auto& w : b->desktop().windows())
    for (Window l : hidden) EXPECT_NE(w.handle, static_cast<WindowHandle>(l)) << w.title;
  browser.quit();
}
