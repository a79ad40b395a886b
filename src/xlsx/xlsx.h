// A reader of Office Open XML workbooks (.xlsx): the active sheet's cell
// values, typed, row by row. Older .xls files are not read.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace lq::xlsx {

// A cell's value: text (shared or inline strings, formula texts, error
// values such as "#DIV/0!"), a number (dates too, as their serial number)
// or a truth value.
using Value = std::variant<std::string, double, bool>;
// One row, by column from A; an empty cell has no value.
using Row = std::vector<std::optional<Value>>;

struct Sheet {
  std::string name;
  // Every row from the sheet's first to its last row that holds a value,
  // each as wide as the sheet (its right-most column holding a value): a
  // sheet one column wide gives rows of one cell.
  std::vector<Row> rows;
};

// Why a workbook could not be read; what() is a text for the seller.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Opens the workbook and reads its active sheet (the one selected when the
// workbook was saved). A formula cell gives its formula ("=SUM(A1:A3)")
// when the workbook holds it, else its last computed value. Throws Error.
Sheet read_active_sheet(const std::filesystem::path& file);

// A value as a text: text as it is, a whole number without decimals, other
// numbers in their shortest exact form, truth values "TRUE" / "FALSE".
std::string to_text(const Value& v);

}  // namespace lq::xlsx
