// An editable, word-wrapping text field with a vertical scroll bar.
#pragma once

#include <optional>
#include <string>

#include "tk/widget.h"

namespace lq::widgets {

class ScrollableTextFrame {
 public:
  struct Options {
    std::optional<int> height;  // lines; absent: the toolkit's default
    std::optional<int> width;   // characters
    std::optional<std::string> font;
    std::string text;           // initial content
  };
  explicit ScrollableTextFrame(const tk::Widget& master, const Options& options);
  explicit ScrollableTextFrame(const tk::Widget& master)
      : ScrollableTextFrame(master, Options{}) {}

  std::string get_text() const;  // "1.0" to "end-1c"
  void insert_text(const std::string& text) const;  // at the start
  void replace_text(const std::string& new_text) const;

  tk::Widget master;
  tk::Widget widget;  // the ScrollableTextFrame itself; the creator places it
  tk::Widget frame;
  tk::Widget text_widget;
  tk::Widget scrollbar;
};

}  // namespace lq::widgets
