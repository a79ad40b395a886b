// A read-only table: a head band, a numbered line per row, every value in a
// disabled entry. Rows are lists (read by position) or records (read in their
// own field order, each cell with a tooltip).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "tk/widget.h"

namespace lq::widgets {

class TableFrame {
 public:
  enum class DataType { list, record, other };

  TableFrame(const tk::Widget& master, std::vector<std::string> head,
             const nlohmann::ordered_json& data, const tk::Args& options = {});

  void creat_weights();       // list rows
  void creat_weights_dict();  // record rows

  // The text a value shows: a text unchanged, a number as its digits.
  static std::string cell_text(const nlohmann::ordered_json& value);

  tk::Widget master;
  tk::Widget frame;  // the table itself; the caller places it
  std::vector<std::string> head;
  DataType data_type = DataType::other;
  tk::Widget order_title;
  std::vector<tk::Widget> heads;
  std::vector<std::vector<tk::Widget>> data_cols;
  std::vector<tk::Widget> orders;

 private:
  void build(bool records);
  std::vector<std::vector<std::string>> rows_;  // the values to place, per row
};

}  // namespace lq::widgets
