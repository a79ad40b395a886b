// A scrolling list container: rows go into content_frame, shown through a
// canvas with a vertical and a horizontal scroll bar.
#pragma once

#include <optional>

#include "tk/widget.h"

namespace lq::widgets {

class ScrollFrame {
 public:
  // height/width: the canvas's visible size in pixels; absent or 0 keeps the
  // toolkit's default. Further options go to the frame. The caller grids it.
  explicit ScrollFrame(const tk::Widget& container, std::optional<int> height = std::nullopt,
                       std::optional<int> width = std::nullopt, const tk::Args& options = {});

  void set_container_size(int row = 0, int col = 0) const;
  void on_canvas_configure(const tk::Event& e = {}) const;
  void on_mouse_wheel(const tk::Event& e) const;
  void on_mouse_wheel_horizontal(const tk::Event& e) const;
  void scroll_to_bottom() const;
  void scroll_to_top() const;
  void clear_frame() const;

  // Lets the wheel over a row widget scroll the list (the window decides
  // which rows get it).
  void bind_row_wheel(const tk::Widget& row) const;

  // Lines up the columns of `header`, a grid of headings placed outside the
  // list at the same left edge, with the columns of the rows: column c of
  // both grids gets the width of the wider of the two (a heading spanning
  // columns gets its width over them), so that every heading stands over
  // its fields. The list then asks for the rows' whole width. Run again
  // after rows are added.
  void align_header(const tk::Widget& header) const;

  // Units of one wheel event: minus floor(delta / 120).
  static int wheel_units(int delta);

  tk::Widget master;
  tk::Widget frame;  // the ScrollFrame itself
  tk::Widget canvas;
  tk::Widget scrollbar_v;
  tk::Widget scrollbar_h;
  tk::Widget content_frame;
};

}  // namespace lq::widgets
