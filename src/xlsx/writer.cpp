/*
 * Builds an .xlsx workbook with a single sheet in memory and writes it to a file. parts_of
 * produces the XML parts, workbook_bytes packs them into a zip archive held in a libzip buffer,
 * and write_workbook saves the resulting bytes. Texts are not stored in the cells: sheet_xml
 * collects them in a list and writes their indexes, so it has to run before shared_strings_xml
 * turns that list into its own part. Failures while packing or saving are thrown as Error.
 */
#include "xlsx/writer.h"

#include <zip.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <utility>

namespace lq::xlsx {

namespace {

const char* const kXmlHead = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
const char* const kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* const kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Text as XML character data or attribute value.
std::string escape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // Where char is signed, the bytes of UTF-8 text beyond ASCII are negative; compared as they
    // are, they would fall below 0x20 and be dropped.
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // This break leaves the switch, so the character is skipped and the loop goes on.
        if (c < 0x20 && ch != '\t' && ch != '\n' && ch != '\r') break;  // not allowed in XML
        out += ch;
    }
  }
  return out;
}

std::string column_name(size_t c) {
  std::string name;
  // Letters work like base 26 without a zero, hence the n - 1. Index 25 gives Z. Index 26 starts
  // with n = 27: 26 % 26 gives A, then n = 1 gives another A, so AA. Index 701 gives ZZ.
  for (size_t n = c + 1; n > 0; n = (n - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

std::string number_text(double v) {
  char buf[64];
  // to_chars ignores the locale, so the decimal sign is a point, and it writes the shortest digits
  // that read back as the same double. It adds no terminating null, so the string ends at r.ptr.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string sheet_xml(const SheetSpec& sheet, std::vector<std::string>& strings) {
  std::map<std::string, size_t> index;
  auto string_index = [&](const std::string& s) {
    // The list's size before the push is the index the new text will get. A text seen before keeps
    // its first index: "a", "b", "a" give 0, 1, 0.
    auto [it, added] = index.emplace(s, strings.size());
    if (added) strings.push_back(s);
    return it->second;
  };
  std::string x = kXmlHead;
  x += std::string("<worksheet xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel + "\">";
  x += "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\">";
  // Freezes the first row, so the headings stay in view while the rows from A2 on scroll.
  if (sheet.heading_row)
    x += "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
         "<selection pane=\"bottomLeft\" activeCell=\"A2\" sqref=\"A2\"/>";
  x += "</sheetView></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>";
  std::string cols;
  for (size_t c = 0; c < sheet.column_widths.size(); ++c)
    if (sheet.column_widths[c] > 0) {
      // Columns count from 1 in the XML. A width of zero or less writes no entry, which leaves
      // that column at the default width.
      const std::string n = std::to_string(c + 1);
      cols += "<col min=\"" + n + "\" max=\"" + n + "\" width=\"" + number_text(sheet.column_widths[c]) +
              "\" customWidth=\"1\"/>";
    }
  // The format does not allow an empty cols element, so it is left out when no width is set. It
  // also has to stand before sheetData.
  if (!cols.empty()) x += "<cols>" + cols + "</cols>";
  x += "<sheetData>";
  for (size_t r = 0; r < sheet.rows.size(); ++r) {
    const std::string rn = std::to_string(r + 1);
    x += "<row r=\"" + rn + "\">";
    // Style 1 is the second cellXfs entry in styles.xml, the one with the bold font; the two must
    // be kept in step.
    const bool bold = sheet.heading_row && r == 0;
    for (size_t c = 0; c < sheet.rows[r].size(); ++c) {
      const auto& cell = sheet.rows[r][c];
      // An empty cell is simply left out. The others keep their places because each names its own
      // reference: a text, an empty cell and a number in the first row give A1 and C1.
      if (!cell) continue;
      x += "<c r=\"" + column_name(c) + rn + "\"" + (bold ? " s=\"1\"" : "");
      // A text cell holds an index into the shared strings, marked t="s". A number needs no type
      // mark, and a truth value is written as 1 or 0 with t="b".
      if (const auto* t = std::get_if<std::string>(&*cell))
        x += " t=\"s\"><v>" + std::to_string(string_index(*t)) + "</v></c>";
      else if (const auto* d = std::get_if<double>(&*cell))
        x += "><v>" + number_text(*d) + "</v></c>";
      else
        x += std::string(" t=\"b\"><v>") + (std::get<bool>(*cell) ? "1" : "0") + "</v></c>";
    }
    x += "</row>";
  }
  x += "</sheetData></worksheet>";
  return x;
}

std::string shared_strings_xml(const std::vector<std::string>& strings) {
  std::string x = kXmlHead;
  x += std::string("<sst xmlns=\"") + kMain + "\" count=\"" + std::to_string(strings.size()) + "\" uniqueCount=\"" +
       std::to_string(strings.size()) + "\">";
  // The order must stay that of the list, since cells refer to texts by position. Without
  // xml:space, leading and trailing spaces could be lost on reading.
  for (const auto& s : strings) x += "<si><t xml:space=\"preserve\">" + escape(s) + "</t></si>";
  return x + "</sst>";
}

std::vector<std::pair<std::string, std::string>> parts_of(const SheetSpec& sheet) {
  std::vector<std::string> strings;
  // Runs first because it fills `strings`, which the shared strings part below is made from.
  std::string worksheet = sheet_xml(sheet, strings);
  const std::string sheet_type = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  // Part names, content types and relationship targets refer to one another, so renaming a part
  // means changing each place that names it. The sheet's rId1 in workbook.xml is looked up in
  // workbook.xml.rels, not in _rels/.rels.
  return {
      {"[Content_Types].xml",
       std::string(kXmlHead) +
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" + sheet_type + "sheet.main+xml\"/>"
           "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" + sheet_type + "worksheet+xml\"/>"
           "<Override PartName=\"/xl/styles.xml\" ContentType=\"" + sheet_type + "styles+xml\"/>"
           "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"" + sheet_type + "sharedStrings+xml\"/>"
           "</Types>"},
      {"_rels/.rels",
       std::string(kXmlHead) +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Type=\"" + kRel + "/officeDocument\" Target=\"xl/workbook.xml\"/>"
           "</Relationships>"},
      {"xl/workbook.xml",
       std::string(kXmlHead) + "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kRel + "\">" +
           "<bookViews><workbookView activeTab=\"0\"/></bookViews><sheets><sheet name=\"" + escape(sheet.name) +
           "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       std::string(kXmlHead) +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Type=\"" + kRel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
           "<Relationship Id=\"rId2\" Type=\"" + kRel + "/styles\" Target=\"styles.xml\"/>"
           "<Relationship Id=\"rId3\" Type=\"" + kRel + "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
           "</Relationships>"},
      {"xl/styles.xml",
       std::string(kXmlHead) + "<styleSheet xmlns=\"" + kMain + "\">" +
           "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"等线\"/></font>"
           "<font><b/><sz val=\"11\"/><name val=\"等线\"/></font></fonts>"
           "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
           "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
           "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
           "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
           "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/></cellXfs>"
           "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
           "</styleSheet>"},
      {"xl/sharedStrings.xml", shared_strings_xml(strings)},
      {"xl/worksheets/sheet1.xml", std::move(worksheet)},
  };
}

// Drops one reference to a source; libzip frees the source itself with the last one.
struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

}  // namespace

// The first day MS-DOS dates can hold (year 0 = 1980, month 1, day 1).
constexpr zip_uint16_t kDosFirstDay = (0 << 9) | (1 << 5) | 1;

std::string workbook_bytes(const SheetSpec& sheet) {
  // Must outlive zip_close: the sources made below point into these strings without copying them,
  // and libzip reads them only when the archive is closed.
  const auto parts = parts_of(sheet);
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, SourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) throw Error("无法生成工作簿");
  zip_source_keep(buffer.get());  // the archive's close must leave it to us
  zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  if (!archive) {
    zip_source_free(buffer.get());  // the kept reference: the archive took none
    zip_error_fini(&error);
    throw Error("无法生成工作簿");
  }
  for (const auto& [name, bytes] : parts) {
    zip_source_t* part = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    const zip_int64_t index = part ? zip_file_add(archive, name.c_str(), part, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      // zip_file_add takes over the source only when it succeeds; after a failure it is still ours
      // to free.
      if (part) zip_source_free(part);
      // Gives up the archive together with its reference to the buffer; the unique_ptr then drops
      // the remaining one.
      zip_discard(archive);
      throw Error("无法生成工作簿");
    }
    // Every part dated 1980-01-01 00:00, as spreadsheet programs write
    // theirs: one sheet gives the same bytes whenever it is written.
    if (zip_file_set_dostime(archive, static_cast<zip_uint64_t>(index), 0, kDosFirstDay, 0) < 0) {
      zip_discard(archive);
      throw Error("无法生成工作簿");
    }
  }
  // Closing is what writes the archive into the buffer, so the bytes can be read only after it. A
  // failed close leaves the archive open, hence the discard.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    throw Error("无法生成工作簿");
  }
  std::string out;
  if (zip_source_open(buffer.get()) < 0) throw Error("无法生成工作簿");
  char chunk[16 * 1024];
  // Each read returns at most 16384 bytes, and 0 at the end, so 40000 bytes take at least three
  // reads.
  for (zip_int64_t n; (n = zip_source_read(buffer.get(), chunk, sizeof chunk)) > 0;)
    out.append(chunk, static_cast<size_t>(n));
  zip_source_close(buffer.get());
  zip_error_fini(&error);
  return out;
}

void write_workbook(const std::filesystem::path& file, const SheetSpec& sheet) {
  // Made before the file is opened: if building fails, a file already there has not been emptied.
  const std::string bytes = workbook_bytes(sheet);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered and can itself fail, for instance on a full disk, so
  // the stream's state is checked only afterwards.
  out.close();
  if (!out) throw Error("无法写入文件：" + file.filename().string());
}

}  // namespace lq::xlsx
