// The centring rule of the main window's child windows (the shared one of
// the widgets), and the arguments of a notice window as the main window and
// the reception control hand them to their Ui.
#pragma once

#include <string>

#include "tk/widget.h"
#include "widgets/tip_top.h"

namespace lq::apps {

using widgets::center_child_window;
using widgets::center_geometry;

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
