/*
 * Fills a ttk::treeview from the event loop in slices, so the window can answer between them.
 * set_rows empties the tree, stores the new rows and schedules put_rows, which hands slices to a
 * small Tcl procedure and reschedules itself until none are left. A generation number, raised by
 * each set_rows, makes callbacks of an earlier fill end without effect. Reading goes to the tree
 * itself, as the stored rows are given up once placed.
 */
#include "widgets/tree_table.h"

#include <chrono>
#include <cstdlib>

namespace lq::widgets {

namespace {

// Puts a list of rows (each a list of texts) at the end of a treeview in one
// call; the rows arrive as list objects, never as script text.
const char* const kPutProc = "::lq::table::put";

void define_put_proc() {
  auto& app = tk::App::get();
  // The procedure stays in the interpreter, so later tables find it and skip the definition.
  if (!app.call({"info", "commands", kPutProc}).empty()) return;
  app.eval_internal(
      "namespace eval ::lq::table {\n"
      "  proc put {tv rows} { foreach r $rows { $tv insert {} end -values $r } }\n"
      "}");
}

}  // namespace

TreeTable::TreeTable(const tk::Widget& master, std::vector<std::string> headings_, int height)
    : headings(std::move(headings_)) {
  define_put_proc();
  frame = tk::make("ttk::frame", master);
  std::vector<tk::Arg> columns;
  for (size_t c = 0; c < headings.size(); ++c) columns.emplace_back("c" + std::to_string(c));
  tree = tk::make("ttk::treeview", frame,
                  {"-columns", tk::Arg::list(columns), "-show", "headings", "-height", height, "-selectmode", "none"});
  for (size_t c = 0; c < headings.size(); ++c) {
    const std::string id = "c" + std::to_string(c);
    tree.call({"heading", id, "-text", headings[c], "-anchor", "w"});
    tree.call({"column", id, "-stretch", 1, "-width", 300, "-minwidth", 80});
  }
  scrollbar = tk::make("ttk::scrollbar", frame, {"-orient", "vertical"});
  // The scroll handlers hold copies of the widget handles and check that the other widget still
  // exists, because the two may be destroyed one after the other.
  const tk::Widget tv = tree, bar = scrollbar;
  scrollbar.set_command_option("-command", [tv](const std::vector<std::string>& a) {
    if (!tv.exists()) return;
    tk::Args words = {"yview"};
    for (const auto& w : a) words.emplace_back(w);
    tv.call(words);
  });
  tree.set_command_option("-yscrollcommand", [bar](const std::vector<std::string>& a) {
    if (a.size() >= 2 && bar.exists()) bar.call({"set", a[0], a[1]});
  });
  tree.grid({"-row", 0, "-column", 0, "-sticky", "nsew"});
  scrollbar.grid({"-row", 0, "-column", 1, "-sticky", "ns"});
  frame.grid_rowconfigure(0, {"-weight", 1});
  frame.grid_columnconfigure(0, {"-weight", 1});

  // The tooltip follows the cell under the pointer; over the heading or the
  // empty area it keeps what it showed.
  tk::set_tooltip_text(tree, "", 500);
  // This handler uses the object itself, which must therefore live as long as the tree; make()
  // ties it to the frame around the tree.
  tree.bind("<Motion>", [this](const tk::Event& e) {
    if (auto text = cell_at(e.x, e.y)) tk::set_tooltip_text(tree, *text, 500);
  });
}

std::shared_ptr<TreeTable> TreeTable::make(const tk::Widget& master, std::vector<std::string> headings, int height) {
  // Shared ownership is required: on an object no shared_ptr owns, weak_from_this() is empty and
  // the fill that set_rows schedules would do nothing.
  auto t = std::make_shared<TreeTable>(master, std::move(headings), height);
  tk::keep_with(t->frame, t);
  return t;
}

void TreeTable::set_rows(std::vector<Row> rows) {
  // Raised before anything else, so a put_rows still queued from an earlier call finds another
  // number and returns.
  ++generation_;
  auto& app = tk::App::get();
  if (tree.exists()) {
    // The ids the tree gave its rows, handed back to it as they came.
    const std::string shown = tree.call({"children", ""});
    if (!shown.empty()) tree.call({"delete", shown});
  }
  pending_ = std::move(rows);
  next_ = 0;
  if (pending_.empty()) return;
  std::weak_ptr<TreeTable> weak = weak_from_this();
  const unsigned generation = generation_;
  app.after(0, [weak, generation] {
    if (auto self = weak.lock()) self->put_rows(generation);
  });
}

void TreeTable::put_rows(unsigned generation) {
  if (generation != generation_ || !tree.exists()) return;
  const auto start = std::chrono::steady_clock::now();
  const size_t width = headings.size();
  while (next_ < pending_.size()) {
    // 4500 rows go in slices of 2000, 2000 and 500. The clock is read after each slice, so a turn
    // places at least one however slow it is.
    const size_t end = std::min(pending_.size(), next_ + kSliceRows);
    std::vector<tk::Arg> slice;
    slice.reserve(end - next_);
    for (; next_ < end; ++next_) {
      Row& r = pending_[next_];
      std::vector<tk::Arg> values;
      values.reserve(width);
      // Short rows are filled up with empty texts, and texts beyond the last heading are dropped.
      // Moving is fine because next_ only goes forward and a placed row is not read again.
      for (size_t c = 0; c < width; ++c) values.emplace_back(c < r.size() ? std::move(r[c]) : std::string());
      slice.push_back(tk::Arg::list(std::move(values)));
    }
    tk::App::get().call({kPutProc, tree.path(), tk::Arg::list(std::move(slice))});
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kTurnMs)) break;
  }
  if (next_ >= pending_.size()) {
    // Done: the texts live in the tree now.
    std::vector<Row>().swap(pending_);
    next_ = 0;
    return;
  }
  std::weak_ptr<TreeTable> weak = weak_from_this();
  // The pause gives the event loop time for input and redrawing. The weak pointer lets the table
  // go away meanwhile.
  tk::App::get().after(kPauseMs, [weak, generation] {
    if (auto self = weak.lock()) self->put_rows(generation);
  });
}

size_t TreeTable::size() const {
  if (!tree.exists()) return 0;
  return tk::split_list(tree.call({"children", ""})).size();
}

std::vector<TreeTable::Row> TreeTable::rows() const {
  std::vector<Row> out;
  if (!tree.exists()) return out;
  for (const auto& id : tk::split_list(tree.call({"children", ""}))) {
    Row r = tk::split_list(tree.call({"item", id, "-values"}));
    // Gives every returned row exactly one text per heading.
    r.resize(headings.size());
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<std::string> TreeTable::cell_at(int x, int y) const {
  if (!tree.exists()) return std::nullopt;
  if (tree.call({"identify", "region", x, y}) != "cell") return std::nullopt;
  const std::string item = tree.call({"identify", "item", x, y});
  const std::string column = tree.call({"identify", "column", x, y});  // "#1", "#2", ...
  if (item.empty() || column.size() < 2 || column[0] != '#') return std::nullopt;
  const size_t c = static_cast<size_t>(std::atoi(column.c_str() + 1));
  // Tk numbers the displayed columns from 1, so "#2" is values[1]. Zero stands for the tree column
  // "#0" and is also what atoi gives for text that is no number.
  if (c == 0 || c > headings.size()) return std::nullopt;
  auto values = tk::split_list(tree.call({"item", item, "-values"}));
  // A cell without a value yields an empty text rather than nothing, so the tooltip is cleared
  // instead of keeping the previous cell's text.
  return c - 1 < values.size() ? values[c - 1] : std::string();
}

}  // namespace lq::widgets
