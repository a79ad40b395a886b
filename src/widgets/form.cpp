/*
 * Gathers the Tk handling that forms need around entries, comboboxes, captions and check buttons.
 * A wrapping caption is refitted from two sides, by a resize of its frame and by set_caption, and
 * both end in fit_caption. BoolVar objects keep their value in Tcl, not in C++, so a check button
 * and the code see the same variable.
 */
#include "widgets/form.h"

#include <algorithm>
#include <cstdlib>

#include "tk/styles.h"

namespace lq::widgets {

void set_choices(const tk::Widget& combobox, const std::vector<std::string>& names) {
  // `list` quotes every name as one element.
  tk::Args words{"list"};
  for (const auto& n : names) words.emplace_back(n);
  // Joined without quoting, the name "a b" would turn into two choices, a and b.
  combobox.configure({"-values", tk::App::get().call(words)});
}

void set_text(const tk::Widget& entry, const std::string& text) {
  std::string state = entry.cget("-state");
  // Only a disabled state is lifted; a read-only combobox accepts the set command as it is.
  if (state == "disabled") entry.configure({"-state", "normal"});
  if (entry.winfo("class") == "TCombobox") {
    entry.call({"set", text});
  } else {
    entry.call({"delete", 0, "end"});
    entry.call({"insert", 0, text});
  }
  if (state == "disabled") entry.configure({"-state", state});
}

std::string text_of(const tk::Widget& entry) { return entry.call({"get"}); }

tk::Widget make_button(const tk::Widget& parent, const std::string& text, const std::string& role,
                       const tk::Args& options) {
  return tk::make("ttk::button", parent, {"-text", text, "-style", tk::style(role, "TButton")}, options);
}

namespace {

// One line where the frame gives the caption's widest line its room, else
// lines as wide as the frame. The wrapped caption asks for no more than the
// frame is given, so it never widens what it stands over.
void fit_caption(const tk::Widget& caption) {
  if (!caption.exists()) return;
  const tk::Widget frame(caption.winfo("parent"));
  const int given = frame.winfo_int("width");
  if (given <= 1) return;  // not laid out yet
  auto& app = tk::App::get();
  // The label's own font comes first, then its style's, then Tk's default. Measuring in a font
  // other than the one shown would wrap at the wrong width.
  std::string font = caption.cget("-font");
  if (font.empty()) font = app.call({"ttk::style", "lookup", caption.cget("-style"), "-font"});
  if (font.empty()) font = "TkDefaultFont";
  const std::string text = caption.cget("-text");
  int widest = 0;
  // Measures line by line. For "ab\ncd" the starts are 0 and 3, then 6 passes the size of 5 and
  // ends the loop.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    widest = std::max(widest, std::atoi(app.call({"font", "measure", font, text.substr(start, end - start)}).c_str()));
    start = end + 1;
  }
  // A wrap length of 0 means no wrapping. In a frame of 300 pixels, a widest line of 280 gives 0
  // and one of 340 gives 300.
  const int wrap = widest <= given ? 0 : given;
  // Configures only on a change, since a new wrap length can resize the frame and raise its
  // Configure event again.
  if (std::atoi(caption.cget("-wraplength").c_str()) != wrap) caption.configure({"-wraplength", wrap});
}

// Counts up and is not set back, so a new BoolVar does not take over the variable name of an
// earlier one.
unsigned long next_var = 0;

}  // namespace

tk::Widget wrapping_caption(const tk::Widget& labelframe, const std::string& text) {
  const std::string style = labelframe.cget("-style");
  // An empty -style means the default one, so the caption gets TLabelframe.Label; otherwise it
  // gets the frame's own style name with .Label added.
  tk::Widget caption = tk::make("ttk::label", labelframe,
                                {"-text", text, "-style", (style.empty() ? std::string("TLabelframe") : style) + ".Label"});
  labelframe.configure({"-text", "", "-labelwidget", caption.path()});
  labelframe.bind("<Configure>", [caption](const tk::Event&) { fit_caption(caption); });
  return caption;
}

void set_caption(const tk::Widget& caption, const std::string& text) {
  if (!caption.exists()) return;
  caption.configure({"-text", text});
  // A new text can need other line breaks although the frame kept its size.
  fit_caption(caption);
}

BoolVar::BoolVar(bool value) : name_("::lq_bool_var" + std::to_string(++next_var)) { set(value); }

BoolVar::~BoolVar() {
  // The object may outlive the Tcl application, in which case there is no variable left to unset.
  if (tk::App::exists()) tk::App::get().try_call({"unset", "-nocomplain", name_});
}

bool BoolVar::get() const {
  std::string v;
  // An unset variable reads as false, as does a value other than 1 or true.
  if (!tk::App::get().try_call({"set", name_}, &v)) return false;
  return v == "1" || v == "true";
}

void BoolVar::set(bool value) const { tk::App::get().call({"set", name_, value ? "1" : "0"}); }

}  // namespace lq::widgets
