/*
 * Uses one X connection to find, measure, list and close top-level windows and to save the root
 * window as a picture. The constructor opens the connection and the methods pass it to Xlib
 * without a check of their own, so a caller asks open() first. find and describe both walk the
 * root's children and read titles through title_of; an id from find can then go to width or
 * request_close.
 */
#include "x_screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fstream>

#include <sstream>

namespace {

// A window may vanish between listing and asking about it: such a request
// fails, and is no reason to end the process.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

XScreen::XScreen(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
  // The handler holds for the whole process, not just this connection; Xlib's default one prints
  // the error and exits.
  XSetErrorHandler(ignore_x_errors);
}

XScreen::~XScreen() {
  if (dpy_) XCloseDisplay(dpy_);
}

std::string XScreen::title_of(unsigned long w) {
  Atom name = XInternAtom(dpy_, "_NET_WM_NAME", False), utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string out;
  // 1024 counts 32-bit units, so up to 4096 bytes of a title are read. A property of another type
  // gives n as 0, hence an empty title.
  if (XGetWindowProperty(dpy_, w, name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
    out.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
  }
  return out;
}

unsigned long XScreen::find(const std::string& prefix) {
  Window root_ret, parent;
  Window* children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_ret, &parent, &children, &n)) return 0;
  // XQueryTree lists children from bottom to top, so of several matches the lowest in the stack
  // wins.
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes at;
    if (XGetWindowAttributes(dpy_, children[i], &at) && at.map_state == IsViewable && title_of(children[i]).rfind(prefix, 0) == 0)
      found = children[i];
  }
  if (children) XFree(children);
  return found;
}

int XScreen::width(unsigned long w) {
  XWindowAttributes at;
  return XGetWindowAttributes(dpy_, w, &at) ? at.width : 0;
}

std::string XScreen::describe() {
  Window root_ret, parent;
  Window* children = nullptr;
  unsigned n = 0;
  std::ostringstream out;
  if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_ret, &parent, &children, &n)) return "";
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes at;
    if (!XGetWindowAttributes(dpy_, children[i], &at)) continue;
    out << std::hex << children[i] << std::dec << (at.map_state == IsViewable ? " viewable " : " hidden ")
        << '"' << title_of(children[i]) << "\"\n";
  }
  if (children) XFree(children);
  return out.str();
}

void XScreen::request_close(unsigned long w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy_, w, False, NoEventMask, &ev);
  // Without the flush the event could wait in Xlib's buffer until a later request.
  XFlush(dpy_);
}

bool XScreen::save_ppm(const std::string& path) {
  Window root = DefaultRootWindow(dpy_);
  XWindowAttributes at;
  if (!XGetWindowAttributes(dpy_, root, &at)) return false;
  XImage* img = XGetImage(dpy_, root, 0, 0, at.width, at.height, AllPlanes, ZPixmap);
  if (!img) return false;
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << at.width << " " << at.height << "\n255\n";
  for (int y = 0; y < at.height; ++y)
    for (int x = 0; x < at.width; ++x) {
      // Taken as 0xRRGGBB: a pixel of 0x102030 is written as the bytes 16, 32, 48.
      unsigned long px = XGetPixel(img, x, y);
      char rgb[3] = {static_cast<char>((px >> 16) & 0xff), static_cast<char>((px >> 8) & 0xff),
                     static_cast<char>(px & 0xff)};
      out.write(rgb, 3);
    }
  XDestroyImage(img);
  // Also false when the file could not be opened, as the stream has been in a failed state since
  // then.
  return static_cast<bool>(out);
}
