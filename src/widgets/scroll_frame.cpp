#include "widgets/scroll_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace lq::widgets {

struct ScrollColumns {
  std::vector<int> natural, least;  // pixels a column, with its padding
  std::string header_item;          // the heading row in its strip, if any
};

namespace {

int number(const std::string& text) { return std::atoi(text.c_str()); }

// Columns and rows of a grid.
std::pair<int, int> grid_size(const tk::Widget& master) {
  auto s = tk::split_list(tk::App::get().call({"grid", "size", master.path()}));
  return s.size() == 2 ? std::make_pair(number(s[0]), number(s[1])) : std::make_pair(0, 0);
}

// A slave of the heading row's grid or of the rows' grid: its column and
// span, the width it takes there (its requested width and its padding) and
// the least width it keeps when the list is short of room. A label keeps
// its text (its set width gives way), a text field two thirds of its
// width (it scrolls its text); buttons, switches and the rest keep all they
// ask for.
struct Cell {
  int column = 0, span = 1, need = 0, least = 0;
};

int bare_label_width(const tk::Widget& label) {
  const std::string set = label.cget("-width");
  if (set.empty() || set == "0") return label.winfo_int("reqwidth");
  label.configure({"-width", 0});
  const int width = label.winfo_int("reqwidth");
  label.configure({"-width", set});
  return width;
}

Cell measure(const tk::Widget& slave, int entry_keeps_percent) {
  auto info = tk::split_list(tk::App::get().call({"grid", "info", slave.path()}));
  Cell cell;
  int pad = 0, ipad = 0;
  for (size_t i = 0; i + 1 < info.size(); i += 2) {
    if (info[i] == "-column") cell.column = number(info[i + 1]);
    if (info[i] == "-columnspan") cell.span = std::max(1, number(info[i + 1]));
    if (info[i] == "-ipadx") ipad = number(info[i + 1]);
    if (info[i] == "-padx") {
      auto sides = tk::split_list(info[i + 1]);
      pad = sides.size() == 2 ? number(sides[0]) + number(sides[1]) : 2 * number(info[i + 1]);
    }
  }
  const int req = slave.winfo_int("reqwidth");
  const std::string cls = slave.winfo("class");
  int least = req;
  if (cls == "TLabel" || cls == "Label") least = bare_label_width(slave);
  else if (cls == "TEntry" || cls == "Entry") least = req - req * (100 - entry_keeps_percent) / 100;
  cell.need = std::max(req, least) + pad + 2 * ipad;
  cell.least = least + pad + 2 * ipad;
  return cell;
}

// The canvas x shown at a canvas's left edge.
int view_left(const tk::Widget& canvas) {
  return static_cast<int>(std::lround(std::strtod(canvas.call({"canvasx", 0}).c_str(), nullptr)));
}

void set_region(const tk::Widget& canvas) {
  std::string bbox = canvas.call({"bbox", "all"});
  canvas.configure({"-scrollregion", bbox});
}

// Gives the columns of the heading row and of the rows the widths that fit
// the list as it is shown now (its natural width before it is shown), and
// the heading strip the heading row's height.
void fit_columns(const ScrollColumns& columns, const tk::Widget& rows, const tk::Widget& strip,
                 const tk::Widget& header, const tk::Widget& content) {
  if (columns.natural.empty() || !rows.exists()) return;
  int full = 0;
  for (int w : columns.natural) full += w;
  const int available = rows.winfo_int("ismapped") ? rows.winfo_int("width") : full;
  const std::vector<int> widths = ScrollFrame::column_widths(columns.natural, columns.least, available);
  int total = 0;
  for (size_t c = 0; c < widths.size(); ++c) {
    // Both grids are held to the total, so that their columns shrink to
    // these widths where a slave asks for more.
    for (const tk::Widget* g : {&header, &content})
      if (!g->empty()) g->grid_columnconfigure(static_cast<int>(c), {"-minsize", widths[c], "-weight", 1});
    total += widths[c];
  }
  rows.call({"itemconfigure", "rows", "-width", total});
  if (header.empty()) return;
  strip.call({"itemconfigure", columns.header_item, "-width", total});
  strip.configure({"-height", header.winfo_int("reqheight")});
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
  canvas.call({"create", "window", 0, 0, "-window", content_frame.path(), "-anchor", "nw", "-tags", "rows"});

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

const tk::Widget& ScrollFrame::header() {
  if (!header_frame.empty()) return header_frame;
  // The strip above the rows, as wide as they are shown; the vertical
  // scroll bar stands beside the rows only.
  header_canvas = tk::make("canvas", frame, {"-highlightthickness", 0, "-width", 0, "-height", 0,
                                            "-xscrollincrement", 1, "-confine", 0});
  header_frame = tk::make("ttk::frame", header_canvas);
  columns_ = std::make_shared<ScrollColumns>();
  columns_->header_item =
      header_canvas.call({"create", "window", 0, 0, "-window", header_frame.path(), "-anchor", "nw"});
  header_canvas.grid({"-row", 0, "-column", 0, "-sticky", "ew"});
  canvas.grid({"-row", 1, "-column", 0, "-sticky", "nsew"});
  scrollbar_v.grid({"-row", 1, "-column", 1, "-sticky", "ns"});
  scrollbar_h.grid({"-row", 2, "-column", 0, "-sticky", "ew"});
  frame.grid_rowconfigure(0, {"-weight", 0});
  frame.grid_rowconfigure(1, {"-weight", 1});

  // The strip follows the rows' sideways view to the pixel.
  const tk::Widget rows = canvas, strip = header_canvas, bar = scrollbar_h;
  canvas.set_command_option("-xscrollcommand", [rows, strip, bar](const std::vector<std::string>& a) {
    if (a.size() == 2) bar.call({"set", a[0], a[1]});
    const int shift = view_left(rows) - view_left(strip);
    if (shift != 0) strip.call({"xview", "scroll", shift, "units"});
  });
  follow_width();
  return header_frame;
}

void ScrollFrame::follow_width() {
  // A list given another width fits its columns to it again.
  std::shared_ptr<ScrollColumns> columns = columns_;
  const tk::Widget rows = canvas, strip = header_canvas, header = header_frame, content = content_frame;
  canvas.bind("<Configure>", [columns, rows, strip, header, content](const tk::Event&) {
    fit_columns(*columns, rows, strip, header, content);
  });
}

void ScrollFrame::align_header() {
  if (header_frame.empty()) return;
  fit_columns_to_width(67);
}

void ScrollFrame::fit_columns_to_width(int entry_keeps_percent) {
  if (!columns_) {
    columns_ = std::make_shared<ScrollColumns>();
    follow_width();
  }
  auto& app = tk::App::get();
  const int columns =
      std::max(header_frame.empty() ? 0 : grid_size(header_frame).first, grid_size(content_frame).first);
  // The slaves as they ask, without the widths set before.
  for (int c = 0; c < columns; ++c)
    for (const tk::Widget* g : {&header_frame, &content_frame})
      if (!g->empty()) g->grid_columnconfigure(c, {"-minsize", 0, "-weight", 0});
  if (!header_canvas.empty()) header_canvas.call({"itemconfigure", columns_->header_item, "-width", 0});
  canvas.call({"itemconfigure", "rows", "-width", 0});
  app.update_idletasks();
  // A column is as wide as its widest slave; a slave spanning columns
  // widens the last of them as far as it needs.
  std::vector<int> natural(columns, 0), least(columns, 0);
  std::vector<Cell> spanning;
  for (const tk::Widget* g : {&header_frame, &content_frame}) {
    if (g->empty()) continue;
    for (const auto& name : tk::split_list(app.call({"grid", "slaves", g->path()}))) {
      const Cell cell = measure(tk::Widget(name), entry_keeps_percent);
      if (cell.column + cell.span > columns) continue;
      if (cell.span > 1) {
        spanning.push_back(cell);
        continue;
      }
      natural[cell.column] = std::max(natural[cell.column], cell.need);
      least[cell.column] = std::max(least[cell.column], cell.least);
    }
  }
  for (const Cell& s : spanning)
    for (auto [widths, need] : {std::pair{&natural, s.need}, std::pair{&least, s.least}}) {
      int have = 0;
      for (int c = s.column; c < s.column + s.span; ++c) have += (*widths)[c];
      if (need > have) (*widths)[s.column + s.span - 1] += need - have;
    }
  for (int c = 0; c < columns; ++c) natural[c] = std::max(natural[c], least[c]);
  columns_->natural = std::move(natural);
  columns_->least = std::move(least);
  int full = 0;
  for (int w : columns_->natural) full += w;
  canvas.configure({"-width", full});
  app.update_idletasks();
  fit_columns(*columns_, canvas, header_canvas, header_frame, content_frame);
}

int ScrollFrame::least_width() const {
  int least = 0;
  if (columns_)
    for (int w : columns_->least) least += w;
  const bool bar = !scrollbar_v.winfo("manager").empty();
  return least + (bar ? scrollbar_v.winfo_int("reqwidth") : 0);
}

std::vector<int> ScrollFrame::column_widths(const std::vector<int>& natural, const std::vector<int>& least,
                                            int available) {
  long long full = 0, bare = 0;
  for (size_t c = 0; c < natural.size(); ++c) {
    full += natural[c];
    bare += std::min(least[c], natural[c]);
  }
  std::vector<int> widths = natural;
  if (available >= full) return widths;
  if (available <= bare) {
    for (size_t c = 0; c < widths.size(); ++c) widths[c] = std::min(least[c], natural[c]);
    return widths;
  }
  // Each column gives in proportion to what it can give; what the
  // rounding leaves comes from the last columns that can still give.
  const long long short_by = full - available, can_give = full - bare;
  long long given = 0;
  for (size_t c = 0; c < widths.size(); ++c) {
    const long long cut = short_by * (natural[c] - std::min(least[c], natural[c])) / can_give;
    widths[c] -= static_cast<int>(cut);
    given += cut;
  }
  for (size_t c = widths.size(); c-- > 0 && given < short_by;)
    if (widths[c] > least[c]) {
      --widths[c];
      ++given;
    }
  return widths;
}

void ScrollFrame::bind_row_wheel(const tk::Widget& row) const {
  tk::Widget c = canvas;
  tk::bind_mouse_wheel(row, [c](const tk::Event& e) { scroll(c, "yview", e.delta); });
}

}  // namespace lq::widgets
