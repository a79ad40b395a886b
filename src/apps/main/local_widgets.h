// Small widgets the main window needs: the loading indicator, a log view
// behind Params.logger, the non-blocking notice window and the centring
// rule. All of them belong to the GUI thread unless said otherwise.
#pragma once

#include <memory>
#include <string>

#include "base/logger.h"
#include "tk/widget.h"

namespace lq::apps {

// Places `window` (keeping its size) centred over `parent`: x is the
// parent's x plus half its width minus half the window's width, halves
// rounded down; y likewise.
void center_child_window(const tk::Widget& parent, const tk::Widget& window);
// The geometry text that rule gives ("WxH+X+Y", X and Y may be negative).
std::string centred_geometry(int parent_x, int parent_y, int parent_w, int parent_h, int w, int h);

// The loading indicator: a gauge from 0 to 100 with the amount in the
// middle and "加载中、请稍后..." under it; it starts at 8.
class LoadFrame {
 public:
  explicit LoadFrame(const tk::Widget& master);
  const tk::Widget& frame() const { return frame_; }
  // Any thread: the amount ("10", "35", ...), drawn on the GUI thread in
  // call order.
  void change_text(const std::string& text);
  void change_subtext(const std::string& subtext);
  std::string amount() const;  // GUI thread: what the gauge shows

 private:
  void creat_weights();
  tk::Widget master_, frame_, meter_, amount_label_, sub_label_;
};

// A log view: lines "%m-%d %H:%M:%S [LEVEL] : message", from any thread,
// inserted on the GUI thread in call order; it follows the newest line.
// Lines logged after the view is gone are dropped.
class LogView : public Logger {
 public:
  explicit LogView(const tk::Widget& master);
  const tk::Widget& frame() const { return frame_; }
  void log(LogLevel level, const std::string& message) override;
  std::string text() const;  // GUI thread

 private:
  tk::Widget frame_, text_;
};

// The arguments of a notice window.
struct NotionArgs {
  tk::Widget master;
  std::string msg;
  std::string title = "通知";
  int height = 10;
  int width = 60;
  std::string url;
  bool alert = false;
};

// Opens a notice window over `master` and returns at once: the message in a
// text area, "关闭" and "确认" (which opens `url` when it is an http or
// https address, otherwise closes the window). Returns the window.
tk::Widget show_notion(const NotionArgs& args);

}  // namespace lq::apps
