#include "widgets/scroll_frame.h"

namespace lq::widgets {

namespace {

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

void ScrollFrame::bind_row_wheel(const tk::Widget& row) const {
  tk::Widget c = canvas;
  tk::bind_mouse_wheel(row, [c](const tk::Event& e) { scroll(c, "yview", e.delta); });
}

}  // namespace lq::widgets
