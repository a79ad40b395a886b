/*
 * Asks the X server directly, over Tk's own display connection, how a toplevel is framed and how
 * much of the screen is free. A widget is first resolved to a Tk_Window, which yields the display,
 * the X window id and the screen number for the queries. Frame edges and outer box both come from
 * one helper that measures the client window and its frame together. Results are not cached, so a
 * call reports the state at that moment, and a failed query ends in an empty result or the whole
 * screen.
 */
#include "tk/window_manager.h"

#include <tcl.h>
#include <tk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace lq::tk {

namespace {

// X errors of the calls below (a window that went meanwhile) are caught
// here instead of ending up in Tk's handler; ok() tells whether any came.
class QuietErrors {
 public:
  explicit QuietErrors(Display* d) : d_(d) {
    // The three -1 match any error, request and minor code. Tk keeps the address of failed_, so
    // the object must stay in place until its destructor removes the handler.
    handler_ = Tk_CreateErrorHandler(d_, -1, -1, -1, &QuietErrors::note, &failed_);
  }
  ~QuietErrors() { Tk_DeleteErrorHandler(handler_); }
  bool ok() {
    // X errors arrive asynchronously; without this round trip an error for a request still in
    // flight would be missed.
    XSync(d_, False);
    return !failed_;
  }

 private:
  static int note(ClientData failed, XErrorEvent*) {
    *static_cast<bool*>(failed) = true;
    // Zero tells Tk the error is dealt with, so it goes to no further handler.
    return 0;
  }
  Display* d_;
  bool failed_ = false;
  Tk_ErrorHandler handler_;
};

// Null when the application, the widget or the main window is gone, so callers have one test to
// make before any X call.
Tk_Window tk_window(const Widget& w) {
  if (!App::exists() || !w.exists()) return nullptr;
  Tcl_Interp* interp = App::get().interp();
  Tk_Window main = Tk_MainWindow(interp);
  return main ? Tk_NameToWindow(interp, w.path().c_str(), main) : nullptr;
}

// The root coordinates and the outer size (borders included) of an X window.
bool outer_of(Display* d, Window root, Window w, Box& box) {
  // XGetGeometry gives x and y relative to the parent, so only the sizes are used from it; the
  // root position comes from XTranslateCoordinates.
  Window r = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  if (!XGetGeometry(d, w, &r, &x, &y, &width, &height, &border, &depth)) return false;
  Window child = 0;
  int rx = 0, ry = 0;
  if (!XTranslateCoordinates(d, w, root, 0, 0, &rx, &ry, &child)) return false;
  // The translated point lies inside the border. With it at (101, 51), width 200 and border 1, the
  // box starts at (100, 50) and is 202 wide.
  box = {rx - static_cast<int>(border), ry - static_cast<int>(border), static_cast<int>(width + 2 * border),
         static_cast<int>(height + 2 * border)};
  return true;
}

struct Frame {
  Box client, outer;
  bool framed = false;
};

// The toplevel's client rectangle and the rectangle of what contains it on
// the screen: the window manager's frame when it has reparented the window.
std::optional<Frame> frame_of(const Widget& top) {
  Tk_Window tkwin = tk_window(top);
  if (!tkwin || !Tk_IsTopLevel(tkwin) || !top.winfo_int("ismapped")) return std::nullopt;
  Display* d = Tk_Display(tkwin);
  Window client = Tk_WindowId(tkwin);
  if (!client) return std::nullopt;
  // The answer is a window id as text; base 0 lets strtoul accept its 0x prefix.
  const std::string frame_text = App::get().call({"wm", "frame", top.path()});
  const Window frame = static_cast<Window>(std::strtoul(frame_text.c_str(), nullptr, 0));
  QuietErrors quiet(d);
  Window root = 0, wrapper = 0, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, client, &root, &wrapper, &kids, &n)) return std::nullopt;
  if (kids) XFree(kids);
  Frame f;
  if (!outer_of(d, root, client, f.client)) return std::nullopt;
  f.outer = f.client;
  // Tk on X11 places a toplevel inside a wrapper window of its own, so a frame equal to the
  // wrapper or the client means that nothing was put around it.
  f.framed = frame && frame != wrapper && frame != client;
  if (f.framed && !outer_of(d, root, frame, f.outer)) return std::nullopt;
  // Checked after the last query, because the window can vanish between any two of them and leave
  // half-valid numbers.
  if (!quiet.ok()) return std::nullopt;
  return f;
}

// A CARDINAL list property of the root window.
std::vector<long> root_cardinals(Display* d, Window root, const char* name) {
  std::vector<long> out;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Xlib delivers format 32 items as C longs, even where a long has 64 bits, hence the casts. A
  // missing property leaves the list empty.
  if (XGetWindowProperty(d, root, XInternAtom(d, name, False), 0, 1024, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data && format == 32)
    out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
  if (data) XFree(data);
  return out;
}

}  // namespace

bool window_manager_running(const Widget& w) {
  Tk_Window tkwin = tk_window(w);
  if (!tkwin) return false;
  Display* d = Tk_Display(tkwin);
  const std::string selection = "WM_S" + std::to_string(Tk_ScreenNumber(tkwin));
  return XGetSelectionOwner(d, XInternAtom(d, selection.c_str(), False)) != None;
}

std::optional<Edges> wm_frame_edges(const Widget& top) {
  auto f = frame_of(top);
  if (!f || !f->framed) return std::nullopt;
  // With the client at (104, 130) sized 800x600 and the frame at (100, 100) sized 808x634, this
  // gives left 4, top 30, right 4 and bottom 4.
  return Edges{std::max(0, f->client.x - f->outer.x), std::max(0, f->client.y - f->outer.y),
               std::max(0, f->outer.x + f->outer.width - f->client.x - f->client.width),
               std::max(0, f->outer.y + f->outer.height - f->client.y - f->client.height)};
}

std::optional<Box> wm_outer_box(const Widget& top) {
  auto f = frame_of(top);
  if (!f) return std::nullopt;
  return f->outer;
}

Box work_area(const Widget& w) {
  Box screen{0, 0, w.winfo_int("screenwidth"), w.winfo_int("screenheight")};
  Tk_Window tkwin = tk_window(w);
  if (!tkwin) return screen;
  Display* d = Tk_Display(tkwin);
  const Window root = RootWindow(d, Tk_ScreenNumber(tkwin));
  QuietErrors quiet(d);
  const std::vector<long> areas = root_cardinals(d, root, "_NET_WORKAREA");
  const std::vector<long> desktop = root_cardinals(d, root, "_NET_CURRENT_DESKTOP");
  if (!quiet.ok() || areas.size() < 4) return screen;
  // The property holds x, y, width and height for each desktop in turn, so desktop 1 starts at
  // value 4. A list too short for the current desktop falls back to the first entry.
  size_t i = desktop.empty() ? 0 : static_cast<size_t>(std::max(0L, desktop[0]));
  if (4 * i + 3 >= areas.size()) i = 0;
  // Within the screen, and never empty.
  const int x0 = std::clamp(static_cast<int>(areas[4 * i]), 0, screen.width - 1);
  const int y0 = std::clamp(static_cast<int>(areas[4 * i + 1]), 0, screen.height - 1);
  // The lower bound x0 + 1 keeps the width at one pixel or more even if the published area lies
  // off the screen.
  const int x1 = std::clamp(static_cast<int>(areas[4 * i] + areas[4 * i + 2]), x0 + 1, screen.width);
  const int y1 = std::clamp(static_cast<int>(areas[4 * i + 1] + areas[4 * i + 3]), y0 + 1, screen.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace lq::tk
