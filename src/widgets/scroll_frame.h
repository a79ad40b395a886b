// A scrolling list container: rows go into content_frame, shown through a
// canvas with a vertical and a horizontal scroll bar, and, when asked for,
// headings go into a heading row above them.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "tk/widget.h"

namespace lq::widgets {

struct ScrollColumns;  // the column widths of a list with a heading row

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

  // The heading row of the list, made on the first call: a frame in a strip
  // above the rows that scrolls sideways with them. Headings go into its
  // grid in the columns of their fields (a heading may span columns).
  const tk::Widget& header();

  // Lines up the columns of the heading row with the columns of the rows,
  // so that every heading stands over its fields. A column is as wide as
  // the wider of its fields and its heading; when the list is narrower than
  // that, the columns give, down to what they keep: a heading its text (its
  // set width gives way), a text field two thirds of its width, buttons
  // and switches all they ask for. Only then do the rows scroll sideways.
  // The list asks for the rows' full width. Run again after rows are added.
  void align_header();
  // The same for the rows of a list without a heading row, a text field
  // keeping `entry_keeps_percent` of its width: the rows need no sideways
  // scrolling while the list is at least least_width() wide.
  void fit_columns_to_width(int entry_keeps_percent);
  // The width the list needs for its rows' columns at the least they keep,
  // its vertical scroll bar included (0 before the columns were fitted).
  int least_width() const;

  // The widths of columns shown in `available` pixels: their natural
  // widths when these fit; else each gives in proportion to what it can give
  // (natural minus least), down to its least width.
  static std::vector<int> column_widths(const std::vector<int>& natural, const std::vector<int>& least,
                                        int available);

  // Units of one wheel event: minus floor(delta / 120).
  static int wheel_units(int delta);

  tk::Widget master;
  tk::Widget frame;  // the ScrollFrame itself
  tk::Widget canvas;
  tk::Widget scrollbar_v;
  tk::Widget scrollbar_h;
  tk::Widget content_frame;
  tk::Widget header_canvas;  // the heading strip, once header() made it
  tk::Widget header_frame;

 private:
  void follow_width();
  std::shared_ptr<ScrollColumns> columns_;
};

}  // namespace lq::widgets
