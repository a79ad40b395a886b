#include "widgets/scroll_frame.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace lq::widgets {

namespace {

int number(const std::string& text) { return std::atoi(text.c_str()); }

// Columns and rows of a grid.
std::pair<int, int> grid_size(const tk::Widget& master) {
  auto s = tk::split_list(tk::App::get().call({"grid", "size", master.path()}));
  return s.size() == 2 ? std::make_pair(number(s[0]), number(s[1])) : std::make_pair(0, 0);
}

// The width a slave takes in its grid cells: its requested width and its
// padding on both sides.
int slot_width(const tk::Widget& slave, int& column, int& span) {
  auto info = tk::split_list(tk::App::get().call({"grid", "info", slave.path()}));
  int pad = 0, ipad = 0;
  column = 0;
  span = 1;
  for (size_t i = 0; i + 1 < info.size(); i += 2) {
    if (info[i] == "-column") column = number(info[i + 1]);
    if (info[i] == "-columnspan") span = std::max(1, number(info[i + 1]));
    if (info[i] == "-ipadx") ipad = number(info[i + 1]);
    if (info[i] == "-padx") {
      auto sides = tk::split_list(info[i + 1]);
      pad = sides.size() == 2 ? number(sides[0]) + number(sides[1]) : 2 * number(info[i + 1]);
    }
  }
  return slave.winfo_int("reqwidth") + pad + 2 * ipad;
}

void set_region(const tk::Widget& canvas) {
  std::string bbox = canvas.call({"bbox", "all"});
  canvas.configure({"-scrollregion", bbox});
}

void scroll(const tk::Widget& canvas, const char* view, int delta) {
  int units = ScrollFrame::wheel_units(delta);
  if (units != 0) canvas.call({view, "scroll", units, "units"});
}

}  // namespace

int ScrollFrame::wheel_units(int delta) {
  // Floor division: toward negative infinity.
  int q = delta / 120;
  if (delta % 120 != 0 && delta < 0) --q;
  return -q;
}

ScrollFrame::ScrollFrame(const tk::Widget& container, std::optional<int> height,
                         std::optional<int> width, const tk::Args& options)
    : master(container) {
  frame = tk::make("ttk::frame", container, options);
  tk::Args canvas_opts{"-highlightthickness", 0};
  if (height && *height) {
    canvas_opts.emplace_back("-height");
    canvas_opts.emplace_back(*height);
  }
  if (width && *width) {
    canvas_opts.emplace_back("-width");
    canvas_opts.emplace_back(*width);
  }
  canvas = tk::make("canvas", frame, canvas_opts);
  canvas.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  scrollbar_v = tk::make("ttk::scrollbar", frame, {"-orient", "vertical"});
  scrollbar_v.grid({"-row", 0, "-column", 1, "-sticky", "ns"});
  scrollbar_h = tk::make("ttk::scrollbar", frame, {"-orient", "horizontal"});
  scrollbar_h.grid({"-row", 1, "-column", 0, "-sticky", "ew"});
  // Our own paths only: no outside text in these command prefixes.
  scrollbar_v.configure({"-command", canvas.path() + " yview"});
  scrollbar_h.configure({"-command", canvas.path() + " xview"});
  canvas.configure({"-yscrollcommand", scrollbar_v.path() + " set", "-xscrollcommand",
                    scrollbar_h.path() + " set"});
  content_frame = tk::make("ttk::frame", canvas);
  canvas.call({"create", "window", 0, 0, "-window", content_frame.path(), "-anchor", "nw"});

  tk::Widget c = canvas;
  content_frame.bind("<Configure>", [c](const tk::Event&) { set_region(c); });
  auto vertical = [c](const tk::Event& e) { scroll(c, "yview", e.delta); };
  auto horizontal = [c](const tk::Event& e) { scroll(c, "xview", e.delta); };
  tk::bind_mouse_wheel(canvas, vertical);
  tk::bind_mouse_wheel(content_frame, vertical);
  tk::bind_mouse_wheel(canvas, horizontal, true);
  tk::bind_mouse_wheel(content_frame, horizontal, true);

  container.grid_rowconfigure(0, {"-weight", 1});
  container.grid_columnconfigure(0, {"-weight", 1});
  frame.grid_rowconfigure(0, {"-weight", 1});
  frame.grid_columnconfigure(0, {"-weight", 1});
}

void ScrollFrame::set_container_size(int row, int col) const {
  for (int c = 0; c < col; ++c) content_frame.grid_columnconfigure(c, {"-weight", 1});
  for (int r = 0; r < row; ++r) content_frame.grid_rowconfigure(r, {"-weight", 1});
}

void ScrollFrame::on_canvas_configure(const tk::Event&) const { set_region(canvas); }
void ScrollFrame::on_mouse_wheel(const tk::Event& e) const { scroll(canvas, "yview", e.delta); }
void ScrollFrame::on_mouse_wheel_horizontal(const tk::Event& e) const {
  scroll(canvas, "xview", e.delta);
}

void ScrollFrame::scroll_to_bottom() const {
  tk::App::get().update_idletasks();
  set_region(canvas);
  canvas.call({"yview", "moveto", 1});
}

void ScrollFrame::scroll_to_top() const {
  tk::App::get().update_idletasks();
  set_region(canvas);
  canvas.call({"yview", "moveto", 0});
}

void ScrollFrame::clear_frame() const {
  for (auto& child : content_frame.children())
    if (child.exists()) child.destroy();
}

void ScrollFrame::align_header(const tk::Widget& header) const {
  auto& app = tk::App::get();
  const int columns = std::max(grid_size(header).first, grid_size(content_frame).first);
  const int rows = grid_size(content_frame).second;
  // The natural widths first.
  for (int c = 0; c < columns; ++c)
    for (const tk::Widget* g : {&header, &content_frame}) g->grid_columnconfigure(c, {"-minsize", 0});
  app.update_idletasks();
  std::vector<int> width(columns, 0);
  for (int c = 0; c < columns && rows > 0; ++c) {
    auto box = tk::split_list(app.call({"grid", "bbox", content_frame.path(), c, 0}));
    if (box.size() == 4) width[c] = number(box[2]);
  }
  struct Spanning {
    int column, span, width;
  };
  std::vector<Spanning> spanning;
  for (const auto& name : tk::split_list(app.call({"grid", "slaves", header.path()}))) {
    int column = 0, span = 1;
    const int need = slot_width(tk::Widget(name), column, span);
    if (column + span > columns) continue;
    if (span == 1) width[column] = std::max(width[column], need);
    else spanning.push_back({column, span, need});
  }
  for (const auto& s : spanning) {
    int have = 0;
    for (int c = s.column; c < s.column + s.span; ++c) have += width[c];
    if (s.width > have) width[s.column + s.span - 1] += s.width - have;
  }
  for (int c = 0; c < columns; ++c)
    for (const tk::Widget* g : {&header, &content_frame}) g->grid_columnconfigure(c, {"-minsize", width[c]});
  app.update_idletasks();
  canvas.configure({"-width", content_frame.winfo_int("reqwidth")});
}

void ScrollFrame::bind_row_wheel(const tk::Widget& row) const {
  tk::Widget c = canvas;
  tk::bind_mouse_wheel(row, [c](const tk::Event& e) { scroll(c, "yview", e.delta); });
}

}  // namespace lq::widgets
