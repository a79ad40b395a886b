// Small helpers of the GUI tests: reading and driving widgets through the
// interpreter as a user would.
#pragma once

#include <string>

#include "tk/widget.h"

namespace gui_test {

using lq::tk::Widget;

inline std::string text_of(const Widget& w) { return w.cget("-text"); }
// Replaces the text of an entry or a combobox.
inline void type_into(const Widget& entry, const std::string& text) {
  entry.call({"delete", 0, "end"});
  entry.call({"insert", 0, text});
}
inline std::string entry_text(const Widget& entry) { return entry.call({"get"}); }
inline void press(const Widget& button) { button.call({"invoke"}); }
inline bool placed(const Widget& w) { return w.exists() && w.winfo("manager") == "grid"; }
inline std::string title_of(const Widget& top) { return lq::tk::App::get().call({"wm", "title", top.path()}); }
inline std::string grab_holder() { return lq::tk::App::get().call({"grab", "current"}); }
// One option of a widget's grid placement ("-row", "-column", ...).
inline std::string grid_option(const Widget& w, const std::string& option) {
  auto info = lq::tk::split_list(lq::tk::App::get().call({"grid", "info", w.path()}));
  for (size_t i = 0; i + 1 < info.size(); i += 2)
    if (info[i] == option) return info[i + 1];
  return "";
}

}  // namespace gui_test
