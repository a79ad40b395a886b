#include "widgets/edit_frame.h"

#include "tk/styles.h"

namespace lq::widgets {

namespace {

bool is_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the code point starting at i; returns its length (1 for a stray byte).
size_t decode(const std::string& s, size_t i, char32_t* cp) {
  unsigned char c = s[i];
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (i + n > s.size()) n = 1;
  if (n == 1) {
    *cp = c < 0x80 ? c : 0xFFFD;
    return 1;
  }
  char32_t v = c & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  *cp = v;
  return n;
}

void write_entry(const tk::Widget& entry, const std::string& text) {
  // A disabled or read-only entry ignores writes: open it for the write.
  std::string state = entry.cget("-state");
  if (state != "normal") entry.configure({"-state", "normal"});
  entry.call({"delete", 0, "end"});
  entry.call({"insert", 0, text});
  if (state != "normal") entry.configure({"-state", state});
}

}  // namespace

std::string strip_unicode_space(const std::string& s) {
  size_t begin = 0, end = s.size();
  // Leading.
  while (begin < end) {
    char32_t cp;
    size_t n = decode(s, begin, &cp);
    if (!is_space(cp)) break;
    begin += n;
  }
  // Trailing: walk forward, remembering where the last non-space ended.
  size_t last = begin;
  for (size_t i = begin; i < end;) {
    char32_t cp;
    size_t n = decode(s, i, &cp);
    i += n;
    if (!is_space(cp)) last = i;
  }
  return s.substr(begin, last - begin);
}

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
  tk::Widget text = edit_text, target = entry, top = master;
  auto cell = str_;
  sure_button.on_command([text, target, top, cell] {
    *cell = strip_unicode_space(text.call({"get", "1.0", "end"}));
    write_entry(target, *cell);
    top.destroy();
  });
}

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
  edit_text1.call({"insert", "1.0", text1});
  edit_text1.grid({"-row", 1, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
  edit_text2 = tk::make("text", frame, {"-height", height, "-width", width, "-wrap", "word"});
  edit_text2.call({"insert", "1.0", text2});
  edit_text2.grid({"-row", 2, "-column", 0, "-padx", 5, "-pady", 5, "-sticky", "nsew"});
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
