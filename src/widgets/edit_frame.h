// Two small dialog frames for a toplevel the caller makes, titles, places and
// centres: a larger editor for a one-line entry, and a view of two texts.
#pragma once

#include <memory>
#include <string>

#include "tk/widget.h"

namespace lq::widgets {

class EidtFrame {
 public:
  // master must be the toplevel made for the dialog: "确认" destroys it.
  EidtFrame(const tk::Widget& master, const tk::Widget& entry, const std::string& notice,
            int height = 5, int width = 40, const tk::Args& options = {});

  void creat_weights();
  // "确认": writes the trimmed text into the entry and closes the window.
  void sure();
  // The entry's text as read at construction; after confirmation, the
  // trimmed edited text.
  const std::string& str() const { return *str_; }

  tk::Widget master;
  tk::Widget frame;  // the dialog; the caller grids it
  tk::Widget entry;
  std::string notice;
  int height;
  int width;
  tk::Widget notice_lable;
  tk::Widget edit_text;
  tk::Widget sure_button;

 private:
  std::shared_ptr<std::string> str_;
};

class DoubleEidtFrame {
 public:
  DoubleEidtFrame(const tk::Widget& master, const std::string& text1, const std::string& text2,
                  const std::string& notice, int height = 5, int width = 40,
                  const tk::Args& options = {});

  void creat_weights();
  void sure();  // "关闭": destroys master

  tk::Widget master;
  tk::Widget frame;
  std::string text1;
  std::string text2;
  std::string notice;
  int height;
  int width;
  tk::Widget notice_lable;
  tk::Widget edit_text1;
  tk::Widget edit_text2;
  tk::Widget notice_button;
  tk::Widget sure_button;
};

}  // namespace lq::widgets
