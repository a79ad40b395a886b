/*
 * Lays JSON rows out as a grid of disabled entries under a band of headings. The constructor
 * judges the kind of data by its first row, turns the rows into text in rows_ and then builds the
 * widgets, so build needs head and rows_ filled first. Headings and row numbers take grid row 0
 * and column 0, which puts data cell (r, c) at (r + 1, c + 1).
 */
#include "widgets/table_frame.h"

#include <nlohmann/json.hpp>

#include "tk/styles.h"

namespace lq::widgets {

// Strings are taken out before dump, which would put them in quotes; numbers and nested values
// come out as JSON, so [1,2] reads [1,2].
std::string TableFrame::cell_text(const nlohmann::ordered_json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_null()) return "None";
  return v.dump();
}

TableFrame::TableFrame(const tk::Widget& master_, std::vector<std::string> head_,
                       const nlohmann::ordered_json& data, const tk::Args& options)
    : master(master_), head(std::move(head_)) {
  frame = tk::make("ttk::frame", master, options);
  if (data.is_array() && !data.empty()) {
    if (data[0].is_array()) data_type = DataType::list;
    else if (data[0].is_object()) data_type = DataType::record;
  }
  if (data_type == DataType::other) return;
  // The upper bound for the values in a row; build indexes data_cols by value position and relies
  // on it.
  size_t titles = head.size();
  for (const auto& row : data) {
    std::vector<std::string> values;
    if (data_type == DataType::list && row.is_array()) {
      // By position, one per title; a short row leaves the rest blank.
      for (size_t c = 0; c < titles && c < row.size(); ++c) values.push_back(cell_text(row[c]));
    } else if (data_type == DataType::record && row.is_object()) {
      // In the record's own order; the field names are not looked at.
      for (auto it = row.begin(); it != row.end() && values.size() < titles; ++it)
        values.push_back(cell_text(it.value()));
    }
    // A row of the other kind is kept, empty, so that it still takes a number and the later rows
    // keep theirs.
    rows_.push_back(std::move(values));
  }
  if (data_type == DataType::list) creat_weights();
  else creat_weights_dict();
}

void TableFrame::creat_weights() { build(false); }
void TableFrame::creat_weights_dict() { build(true); }

void TableFrame::build(bool records) {
  std::string band = tk::style("inverse-primary", "TLabel");
  order_title = tk::make("ttk::label", frame, {"-text", "序号", "-style", band});
  heads.clear();
  for (size_t i = 0; i < head.size(); ++i) {
    tk::Widget h = tk::make("ttk::label", frame, {"-text", head[i], "-style", band});
    heads.push_back(h);
    h.grid({"-row", 0, "-column", static_cast<int>(i + 1), "-sticky", "ew", "-padx", 1});
  }
  order_title.grid({"-row", 0, "-column", 0, "-sticky", "ew", "-padx", 1});
  // Short rows add nothing to the columns they lack: with rows of 2, 1 and 2 values, data_cols[1]
  // holds two cells, the second from row 3.
  data_cols.assign(head.size(), {});
  orders.clear();
  for (size_t r = 0; r < rows_.size(); ++r) {
    tk::Widget n = tk::make("ttk::label", frame, {"-text", static_cast<int>(r + 1)});
    orders.push_back(n);
    n.grid({"-row", static_cast<int>(r + 1), "-column", 0, "-padx", 1});
    for (size_t c = 0; c < rows_[r].size(); ++c) {
      tk::Widget cell = tk::make("ttk::entry", frame);
      data_cols[c].push_back(cell);
      // Written before it is disabled: a disabled entry ignores insertions.
      cell.call({"insert", 0, rows_[r][c]});
      cell.configure({"-state", "disabled"});
      cell.grid({"-row", static_cast<int>(r + 1), "-column", static_cast<int>(c + 1), "-sticky", "ew"});
      if (records) tk::add_tooltip(cell, rows_[r][c]);
    }
  }
}

}  // namespace lq::widgets
