// Fills rows into a workbook's sheet the way a seller types them under a
// template's heading row: the rows are added after the sheet's last row,
// texts as inline strings, everything else in the workbook left as it was.
#pragma once

#include <zip.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "sheet_writer.h"

namespace sheet_test {

inline void fill_sheet(const std::filesystem::path& path, const Rows& rows,
                       const std::string& part = "xl/worksheets/sheet1.xml") {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), 0, &err);
  if (!z) throw std::runtime_error("cannot open " + path.string());
  std::string xml;
  if (zip_file_t* f = zip_fopen(z, part.c_str(), 0)) {
    char buf[16 * 1024];
    for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) xml.append(buf, static_cast<size_t>(n));
    zip_fclose(f);
  }
  const size_t end = xml.find("</sheetData>");
  if (end == std::string::npos) {
    zip_discard(z);
    throw std::runtime_error("no sheet data in " + part);
  }
  // The row after the last one the sheet holds.
  size_t next = 1;
  for (size_t at = xml.find("<row r=\""); at != std::string::npos && at < end; at = xml.find("<row r=\"", at + 1))
    next = std::stoul(xml.substr(at + 8)) + 1;
  std::string added;
  for (const auto& row : rows) {
    const std::string n = std::to_string(next++);
    added += "<row r=\"" + n + "\">";
    for (size_t c = 0; c < row.size(); ++c) {
      if (!row[c]) continue;
      const std::string ref = column_name(c) + n;
      if (auto t = std::get_if<std::string>(&*row[c]))
        added += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + html_escape(*t) + "</t></is></c>";
      else
        added += "<c r=\"" + ref + "\"><v>" + std::to_string(std::get<double>(*row[c])) + "</v></c>";
    }
    added += "</row>";
  }
  xml.insert(end, added);
  // The source is the archive's until it is closed.
  zip_source_t* src = zip_source_buffer(z, xml.data(), xml.size(), 0);
  if (!src || zip_file_add(z, part.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
    if (src) zip_source_free(src);
    zip_discard(z);
    throw std::runtime_error("cannot replace " + part);
  }
  if (zip_close(z) != 0) {
    zip_discard(z);
    throw std::runtime_error("cannot write " + path.string());
  }
}

}  // namespace sheet_test
