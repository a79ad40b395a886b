// Modal message boxes over a parent window. They spin a nested event loop:
// timers and posted calls keep running while a box is open, so whatever
// they call must cope with being entered again.
#pragma once

#include <string>
#include <vector>

#include "tk/widget.h"

namespace lq::tk {

// The toolkit's boxes, with Chinese button texts; they return the pressed
// button's name ("ok", "yes", "no", "cancel").
std::string show_info(const Widget& parent, const std::string& title, const std::string& message);
std::string show_warning(const Widget& parent, const std::string& title, const std::string& message);
std::string show_error(const Widget& parent, const std::string& title, const std::string& message);
// "yes" or "no" ("是" / "否").
std::string ask_yes_no(const Widget& parent, const std::string& title, const std::string& message);

// The toolkit's folder-selection dialog over `parent` (the main window when
// empty). Returns the chosen folder, or "" when it was cancelled.
std::string choose_directory(const Widget& parent, const std::string& title = {});

// The toolkit's file-open dialog over `parent` (the main window when
// empty), offering file types given as a label and extensions
// ({"Excel Files", {".xlsx", ".xls"}}). Returns the chosen path, or "" when
// it was cancelled.
struct FileType {
  std::string label;
  std::vector<std::string> extensions;
};
std::string choose_open_file(const Widget& parent, const std::vector<FileType>& types,
                             const std::string& title = {});

// A question box with buttons of our own: each button is written as its text
// and its style role joined by ":" ("继续接待:success"); they stand from left
// to right in the order given. Returns the text of the pressed button, or the
// empty text when the box was closed without a choice. Modal (grab).
std::string ask_question(const Widget& parent, const std::string& title,
                         const std::string& message, const std::vector<std::string>& buttons);

// The path of the question box while one is open (for tests and callers that
// need to reach it), else empty.
Widget current_question_box();

// Makes a toplevel modal: waits until it is viewable (a grab needs that),
// then directs all input of the application to it.
void set_modal(const Widget& top);

// Runs a nested event loop until `w` is destroyed (Tk's `tkwait window`).
void wait_window(const Widget& w);

}  // namespace lq::tk
