// The parts of small workbooks, as the tests and the benchmark write them:
// root and workbook relationships, the workbook with its sheets, sheets of
// given rows, shared strings, an optional styles part.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace book_parts {

using Parts = std::map<std::string, std::string>;

// Builds a workbook's parts as XML strings keyed by their path in the archive, for a caller to
// zip. book() calls the other functions and stores their text under the paths that the
// relationships name. Sheets count from 1 in names, ids and part paths, and these numbers have to
// agree across the functions. Text from the caller is spliced in unescaped, so it must already be
// XML.
inline const char* const kRootRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";

// The tab counts from zero but the sheets from one, so active_tab 1 picks 表2. It is not compared
// with the number of sheets, which lets a test ask for tab 2 of two sheets.
inline std::string workbook(int active_tab, int sheets) {
  std::string s =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><bookViews><workbookView activeTab=")" +
      std::to_string(active_tab) + R"("/></bookViews><sheets>)";
  for (int i = 1; i <= sheets; ++i)
    s += "<sheet name=\"表" + std::to_string(i) + "\" sheetId=\"" + std::to_string(i) +
         "\" r:id=\"rId" + std::to_string(i) + "\"/>";
  return s + "</sheets></workbook>";
}

inline std::string workbook_rels(int sheets, bool styles = false) {
  std::string s =
      R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  // The same rId numbers stand in workbook(), and that match leads from a sheet to its part: rId2
  // to worksheets/sheet2.xml, relative to xl/.
  for (int i = 1; i <= sheets; ++i)
    s += "<Relationship Id=\"rId" + std::to_string(i) +
         "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
         "Target=\"worksheets/sheet" +
         std::to_string(i) + ".xml\"/>";
  // The leading slash makes this target count from the archive's root, unlike the relative ones
  // beside it, so a reader has to resolve both forms.
  s += R"(<Relationship Id="rIdS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="/xl/sharedStrings.xml"/>)";
  if (styles)
    s += R"(<Relationship Id="rIdT" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)";
  return s + "</Relationships>";
}

inline std::string sheet(const std::string& rows) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
         rows + "</sheetData></worksheet>";
}

inline std::string shared(const std::vector<std::string>& items) {
  std::string s =
      R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
  // An item's position is the number a cell of type s carries in its v, the first being 0.
  for (const auto& i : items) s += "<si>" + i + "</si>";
  return s + "</sst>";
}

// A workbook of the given sheets (XML of their rows), the active one
// chosen, with shared strings and, when given, a styles part.
inline Parts book(const std::vector<std::string>& sheet_rows, int active = 0,
           const std::vector<std::string>& strings = {}, const std::string& styles = "") {
  Parts p;
  p["[Content_Types].xml"] = R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";
  p["_rels/.rels"] = kRootRels;
  p["xl/workbook.xml"] = workbook(active, static_cast<int>(sheet_rows.size()));
  // This flag and the styles part below hang on the same test; if they differed, the workbook
  // could name a part that is absent.
  p["xl/_rels/workbook.xml.rels"] = workbook_rels(static_cast<int>(sheet_rows.size()), !styles.empty());
  for (size_t i = 0; i < sheet_rows.size(); ++i)
    p["xl/worksheets/sheet" + std::to_string(i + 1) + ".xml"] = sheet(sheet_rows[i]);
  p["xl/sharedStrings.xml"] = shared(strings);
  if (!styles.empty())
    p["xl/styles.xml"] =
        R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" +
        styles + "</styleSheet>";
  return p;
}

}  // namespace book_parts
