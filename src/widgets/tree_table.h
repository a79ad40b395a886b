// A long read-only table in one ttk::treeview: a heading row, one line per
// row, the columns sharing the width, a vertical scroll bar. Rows are put in
// slices on the event loop, so that a table of 100,000 rows shows within a
// second while its window keeps answering; the full text of the cell under
// the pointer shows in the table's tooltip.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tk/widget.h"

namespace lq::widgets {

class TreeTable : public std::enable_shared_from_this<TreeTable> {
 public:
  using Row = std::vector<std::string>;

  // Use make(): the slices reach the table through a weak pointer.
  TreeTable(const tk::Widget& master, std::vector<std::string> headings, int height = 15);
  static std::shared_ptr<TreeTable> make(const tk::Widget& master, std::vector<std::string> headings,
                                         int height = 15);

  // Replaces the rows: the table is emptied at once and the new rows are
  // put from the next turn of the event loop on (rows of an earlier call not
  // put yet are dropped). A row has one text per heading; missing ones show
  // empty.
  void set_rows(std::vector<Row> rows);
  // Whether rows are still waiting to be put.
  bool filling() const { return next_ < pending_.size(); }
  // The number of rows the table shows now.
  size_t size() const;
  // The rows as the table shows them, top to bottom.
  std::vector<Row> rows() const;
  // The text of the cell at a point of the tree (pixels inside it); nothing
  // over the heading row, below the last row or beside the columns.
  std::optional<std::string> cell_at(int x, int y) const;

  tk::Widget frame;  // the table and its scroll bar; the caller places it
  tk::Widget tree;
  tk::Widget scrollbar;
  std::vector<std::string> headings;

  // Rows put in one call to the interpreter, and the time one turn of the
  // event loop may spend putting them before it yields (milliseconds).
  static constexpr size_t kSliceRows = 2000;
  static constexpr int kTurnMs = 30;
  static constexpr int kPauseMs = 10;

 private:
  void put_rows(unsigned generation);

  std::vector<Row> pending_;
  size_t next_ = 0;
  unsigned generation_ = 0;
};

}  // namespace lq::widgets
