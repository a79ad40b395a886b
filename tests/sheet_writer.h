// Writes small .xlsx workbooks for the spreadsheet-import tests: one sheet
// of rows, texts as inline strings, numbers as numbers, empty cells left out.
#pragma once

#include <zip.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "json/text.h"

namespace sheet_test {

// Cell texts go into the sheet XML escaped like HTML text (the same five
// characters).
using lq::text::html_escape;

using Cell = std::optional<std::variant<std::string, double>>;
using Rows = std::vector<std::vector<Cell>>;

// Turns a zero-based column index into sheet letters. The letters have no zero digit (A counts 1,
// Z counts 26), so 1 is taken off before both the remainder and the division. Index 0 gives A and
// 25 gives Z. For 26, n is 27: the remainder 0 gives A, n becomes 1 and gives another A, so the
// name is AA.
inline std::string column_name(size_t c) {
  std::string name;
  for (size_t n = c + 1; n > 0; n = (n - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

// Builds the whole sheet text in memory first, then packs it with the fixed workbook parts.
// fill_sheet can later add rows to the result because this spells the row tags and the closing
// sheetData tag exactly as it searches for them.
inline void write_sheet(const std::filesystem::path& path, const Rows& rows) {
  std::string data;
  for (size_t r = 0; r < rows.size(); ++r) {
    // Sheet rows count from 1. A row without cells still gets its element, so later rows keep
    // their numbers.
    std::string row = "<row r=\"" + std::to_string(r + 1) + "\">";
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const Cell& cell = rows[r][c];
      if (!cell) continue;
      // The reference carries the position, so a skipped cell leaves a gap: a text, an empty cell
      // and a text in the first row become A1 and C1.
      std::string ref = column_name(c) + std::to_string(r + 1);
      // Numbers go through std::to_string and get six decimals: 12.5 is written as 12.500000.
      if (auto t = std::get_if<std::string>(&*cell))
        row += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + html_escape(*t) + "</t></is></c>";
      else
        row += "<c r=\"" + ref + "\"><v>" + std::to_string(std::get<double>(*cell)) + "</v></c>";
    }
    data += row + "</row>";
  }
  const std::vector<std::pair<std::string, std::string>> parts = {
      {"[Content_Types].xml",
       R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
      {"_rels/.rels",
       R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
      {"xl/workbook.xml",
       R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)"},
      {"xl/worksheets/sheet1.xml",
       R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
           data + "</sheetData></worksheet>"},
  };
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("cannot create " + path.string());
  for (const auto& [name, bytes] : parts) {
    // The last argument 0 leaves the bytes owned by `parts`. libzip reads them only in zip_close,
    // so `parts` must live until then.
    zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip: " + name);
  }
  if (zip_close(z) != 0) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace sheet_test
