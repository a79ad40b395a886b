// The centring rule of the main window's child windows, and the arguments of
// a notice window as the main window and the reception control hand them to
// their Ui.
#pragma once

#include <string>

#include "tk/widget.h"

namespace lq::apps {

// Places `window` (keeping its size) centred over `parent`: x is the
// parent's x plus half its width minus half the window's width, halves
// rounded down; y likewise.
void center_child_window(const tk::Widget& parent, const tk::Widget& window);
// The geometry text that rule gives ("WxH+X+Y", X and Y may be negative).
std::string centred_geometry(int parent_x, int parent_y, int parent_w, int parent_h, int w, int h);

// The arguments of a notice window (non-blocking, "关闭" and "确认").
struct NotionArgs {
  tk::Widget master;
  std::string msg;
  std::string title = "通知";
  int height = 10;
  int width = 60;
  std::string url;
  bool alert = false;
};

}  // namespace lq::apps
