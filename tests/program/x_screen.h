// The few X11 requests the smoke test and the program bench make as the
// user's desktop would, kept apart so that Xlib's macros stay out of their
// own files.
#pragma once

#include <string>

struct _XDisplay;

class XScreen {
 public:
  explicit XScreen(const std::string& display);
  ~XScreen();
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;

  bool open() const { return dpy_ != nullptr; }
  // The viewable top-level window whose title begins with `prefix`, or 0.
  unsigned long find(const std::string& prefix);
  // A window's width in pixels (0 when it is gone).
  int width(unsigned long window);
  // The top-level windows, one line each: id, map state, title (for
  // failure messages).
  std::string describe();
  // What a window manager sends when the user clicks the close button.
  void request_close(unsigned long window);
  // The whole screen as a binary PPM picture.
  bool save_ppm(const std::string& path);

 private:
  std::string title_of(unsigned long window);
  _XDisplay* dpy_;
};
