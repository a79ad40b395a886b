// What the windows' forms share: the text of entries and comboboxes, the
// buttons in a colour role, captions that break into lines in a narrow
// frame, and the truth-value variables of check buttons.
#pragma once

#include <string>
#include <vector>

#include "tk/widget.h"

namespace lq::widgets {

// Sets the choices of a combobox; each name stays one choice whatever it
// holds.
void set_choices(const tk::Widget& combobox, const std::vector<std::string>& names);
// Replaces the text of an entry or a combobox (also a disabled one).
void set_text(const tk::Widget& entry, const std::string& text);
// The text of an entry or a combobox.
std::string text_of(const tk::Widget& entry);

// A ttk button in a colour role ("primary", "outline-danger", ...).
tk::Widget make_button(const tk::Widget& parent, const std::string& text, const std::string& role,
                       const tk::Args& options = {});

// Gives a labelled frame `text` as its caption, a label of its own (the
// frame's -labelwidget) that stands on one line where the frame is as wide
// as that line, and breaks into lines as wide as the frame where the frame
// is given less (a large scaling on a narrow screen), instead of being cut at
// the frame's edge. Returns the label; set_caption changes its text.
tk::Widget wrapping_caption(const tk::Widget& labelframe, const std::string& text);
void set_caption(const tk::Widget& caption, const std::string& text);

// A Tcl variable holding a truth value, for a check button; the variable
// goes with the object.
class BoolVar {
 public:
  explicit BoolVar(bool value = false);
  ~BoolVar();
  BoolVar(const BoolVar&) = delete;
  BoolVar& operator=(const BoolVar&) = delete;

  const std::string& name() const { return name_; }
  bool get() const;
  void set(bool value) const;

 private:
  std::string name_;
};

}  // namespace lq::widgets
