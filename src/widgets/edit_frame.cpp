/*
 * Fills a caller's window with one of two dialogs. The first copies an entry's text into a larger
 * editor, and its button trims the result, writes it back to the entry and destroys the window.
 * The second shows two texts to copy from, and its button destroys the window without writing
 * anything back. Each constructor sets the fields first, because creat_weights builds the widgets
 * from them.
 */
#include "widgets/edit_frame.h"

#include "json/text.h"
#include "tk/styles.h"

namespace lq::widgets {

namespace {

void write_entry(const tk::Widget& entry, const std::string& text) {
  // A disabled or read-only entry ignores writes: open it for the write.
  std::string state = entry.cget("-state");
  if (state != "normal") entry.configure({"-state", "normal"});
  entry.call({"delete", 0, "end"});
  entry.call({"insert", 0, text});
  // Puts back the state found above, so a read-only entry is closed to typing again.
  if (state != "normal") entry.configure({"-state", state});
}

}  // namespace

// The entry is read once, here. A change made to it while the dialog is open does not reach the
// editor and is overwritten on confirmation.
EidtFrame::EidtFrame(const tk::Widget& master_, const tk::Widget& entry_,
                     const std::string& notice_, int height_, int width_, const tk::Args& options)
    : master(master_),
      entry(entry_),
      notice(notice_),
      height(height_),
      width(width_),
      str_(std::make_shared<std::string>(entry_.call({"get"}))) {
  frame = tk::make("ttk::frame", master, options);
  creat_weights();
}

void EidtFrame::creat_weights() {
  notice_lable = tk::make("ttk::label", frame, {"-text", notice, "-justify", "left"});
  notice_lable.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "w"});
  edit_text = tk::make("text", frame, {"-height", height, "-width", width, "-wrap", "word"});
  edit_text.call({"insert", "1.0", *str_});
  edit_text.grid({"-row", 1, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  sure_button = tk::make("ttk::button", frame, {"-text", "确认"});
  sure_button.grid({"-row", 2, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  // The command captures copies of the widgets and not this, so it needs nothing from the
  // EidtFrame object when it runs.
  tk::Widget text = edit_text, target = entry, top = master;
  // Sharing the string lets str() return the trimmed text after the press.
  auto cell = str_;
  // Tk's text widget returns a final newline of its own when read up to end, and the strip takes
  // it off. Reading has to come before top.destroy, which destroys edit_text with the window.
  sure_button.on_command([text, target, top, cell] {
    *cell = lq::text::strip_unicode_space(text.call({"get", "1.0", "end"}));
    write_entry(target, *cell);
    top.destroy();
  });
}

// Goes through the button so that a call from code runs the same command as a press.
void EidtFrame::sure() { sure_button.call({"invoke"}); }

DoubleEidtFrame::DoubleEidtFrame(const tk::Widget& master_, const std::string& text1_,
                                 const std::string& text2_, const std::string& notice_,
                                 int height_, int width_, const tk::Args& options)
    : master(master_), text1(text1_), text2(text2_), notice(notice_), height(height_), width(width_) {
  frame = tk::make("ttk::frame", master, options);
  creat_weights();
}

void DoubleEidtFrame::creat_weights() {
  notice_lable = tk::make("ttk::label", frame, {"-text", notice, "-justify", "left"});
  notice_lable.grid({"-row", 0, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "w"});
  edit_text1 = tk::make("text", frame, {"-height", height, "-width", width, "-wrap", "word"});
  // Both text widgets stay open to typing, but text1 and text2 are not updated from them.
  edit_text1.call({"insert", "1.0", text1});
  edit_text1.grid({"-row", 1, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  edit_text2 = tk::make("text", frame, {"-height", height, "-width", width, "-wrap", "word"});
  edit_text2.call({"insert", "1.0", text2});
  edit_text2.grid({"-row", 2, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  // Serves as a coloured hint line: it is disabled and is given no command.
  notice_button = tk::make("ttk::button", frame,
                           {"-text", "上方编辑框内容均可复制", "-state", "disabled", "-style",
                            tk::style("secondary", "TButton")});
  notice_button.grid({"-row", 3, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  sure_button = tk::make("ttk::button", frame, {"-text", "关闭"});
  sure_button.grid({"-row", 4, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  tk::Widget top = master;
  sure_button.on_command([top] { top.destroy(); });
}

void DoubleEidtFrame::sure() { master.destroy(); }

}  // namespace lq::widgets
