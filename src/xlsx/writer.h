// Writes small Office Open XML workbooks (.xlsx) of one sheet, such as the
// spreadsheet templates of the imports: texts (shared strings), numbers and
// truth values, column widths, and a bold heading row that stays in view.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "xlsx/xlsx.h"

namespace lq::xlsx {

struct SheetSpec {
  std::string name = "Sheet1";
  // Widths of columns A, B, ... in characters; 0 leaves a column as it is.
  std::vector<double> column_widths;
  // The cells row by row from row 1, column A first; an empty cell is left
  // out.
  std::vector<Row> rows;
  // Row 1 bold and frozen above the others.
  bool heading_row = false;
};

// The workbook's bytes. Characters that XML cannot carry (control
// characters other than tab and line breaks) are left out of texts.
std::string workbook_bytes(const SheetSpec& sheet);
// The same written to a file (replacing it). Throws Error when it cannot.
void write_workbook(const std::filesystem::path& file, const SheetSpec& sheet);

}  // namespace lq::xlsx
