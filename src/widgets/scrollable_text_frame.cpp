/*
 * Builds a text area and a scroll bar inside two nested frames and reads or changes the content by
 * Tk text positions, where 1.0 is the start and end lies past the line feed Tk itself keeps.
 */
#include "widgets/scrollable_text_frame.h"

#include "tk/styles.h"

namespace lq::widgets {

ScrollableTextFrame::ScrollableTextFrame(const tk::Widget& master_, const Options& o)
    : master(master_) {
  widget = tk::make("ttk::frame", master);
  frame = tk::make("ttk::frame", widget);
  frame.grid_columnconfigure(0, {"-weight", 1});
  frame.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  tk::Args opts{"-wrap", "word"};
  if (o.font) {
    opts.emplace_back("-font");
    opts.emplace_back(*o.font);
  }
  // An absent option is left out of the call, while a present 0 is passed on.
  if (o.height) {
    opts.emplace_back("-height");
    opts.emplace_back(*o.height);
  }
  if (o.width) {
    opts.emplace_back("-width");
    opts.emplace_back(*o.width);
  }
  text_widget = tk::make("text", frame, opts);
  text_widget.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  scrollbar = tk::make("ttk::scrollbar", frame,
                       {"-orient", "vertical", "-style", tk::style("primary-round", "Vertical.TScrollbar")});
  scrollbar.configure({"-command", text_widget.path() + " yview"});
  scrollbar.grid({"-row", 0, "-column", 1, "-sticky", "ns"});
  text_widget.configure({"-yscrollcommand", scrollbar.path() + " set"});
  if (!o.text.empty()) text_widget.call({"insert", "1.0", o.text});
  // Both levels need the weight, or extra room given to the outer frame would not reach the text
  // area.
  for (const tk::Widget* w : {&frame, &widget}) {
    w->grid_columnconfigure(0, {"-weight", 1});
    w->grid_rowconfigure(0, {"-weight", 1});
  }
}

std::string ScrollableTextFrame::get_text() const {
  // Leaves off Tk's own final line feed: an empty field gives an empty string, and a line feed
  // typed at the end stays.
  return text_widget.call({"get", "1.0", "end-1c"});
}

void ScrollableTextFrame::insert_text(const std::string& text) const {
  text_widget.call({"insert", "1.0", text});
}

void ScrollableTextFrame::replace_text(const std::string& new_text) const {
  text_widget.call({"delete", "1.0", "end"});
  text_widget.call({"insert", "1.0", new_text});
}

}  // namespace lq::widgets
