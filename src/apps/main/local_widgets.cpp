/*
 * Centres a child window over its parent's toplevel, or over the root window when that parent is
 * gone, by building a Tk geometry string from both sizes.
 */
#include "apps/main/local_widgets.h"


namespace lq::apps {

namespace {

// Rounds down for negative values too: -3 gives -2, where plain division gives -1.
int floor_half(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// A negative offset becomes "+-5", which Tk reads as left of or above the screen's origin.
std::string signed_offset(int v) { return "+" + std::to_string(v); }

}  // namespace

std::string centred_geometry(int parent_x, int parent_y, int parent_w, int parent_h, int w, int h) {
  int x = parent_x + floor_half(parent_w) - floor_half(w);
  int y = parent_y + floor_half(parent_h) - floor_half(h);
  return std::to_string(w) + "x" + std::to_string(h) + signed_offset(x) + signed_offset(y);
}

void center_child_window(const tk::Widget& parent, const tk::Widget& window) {
  auto& app = tk::App::get();
  if (!window.exists()) return;
  tk::Widget p = (!parent.empty() && parent.exists()) ? parent.toplevel() : tk::root();
  app.update_idletasks();
  int w = window.winfo_int("width"), h = window.winfo_int("height");
  if (w <= 1 || h <= 1) {  // not mapped yet: the size it asks for
    w = window.winfo_int("reqwidth");
    h = window.winfo_int("reqheight");
  }
  tk::wm_set_geometry(window, centred_geometry(p.winfo_int("x"), p.winfo_int("y"), p.winfo_int("width"),
                                               p.winfo_int("height"), w, h));
}

}  // namespace lq::apps
