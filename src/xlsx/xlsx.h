// A reader of Office Open XML workbooks (.xlsx): the active sheet's cell
// values, typed, row by row. Older .xls files are not read.
//
// Any file costs bounded memory and time (a second or two on one core).
// Each part of the archive is read
// once and streamed through the XML parser (no document tree); the shared
// strings are kept once, cells naming them by number while the sheet is
// read. A workbook past the bounds below, which no shop's list to import
// comes near, stops with Error("工作簿过大…").
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lq::xlsx {

// Bytes of XML read out of the archive, all parts together. They are
// streamed, so this bounds the time a file takes, not its memory; a list of
// 100,000 rows of long texts stays far below it.
inline constexpr std::uint64_t kMaxExpandedBytes = 256ull << 20;
// Elements and their attributes, all parts together: the parser spends some
// 100 ns on each, whatever it is, so that a few hundred kilobytes of archive
// listing tags by the million would take far longer than their bytes. A
// sheet of kMaxCells cells with values needs some 11 million.
inline constexpr std::uint64_t kMaxXmlItems = 16'000'000;
// Rows of the result, from the sheet's first row to its last with a value:
// an import takes 1,000 rows at a time and a preview is read by a person.
inline constexpr std::size_t kMaxRows = 500'000;
// Cells of the result (its rows times its width), empty ones included: each
// costs some 48 bytes.
inline constexpr std::size_t kMaxCells = 2'000'000;
// Cell elements of the sheet, empty ones included: an empty cell costs no
// memory but as much time as one with a value (a sheet formatted far to
// the right and down lists millions of them).
inline constexpr std::size_t kMaxCellElements = 4'000'000;
// Bytes of the result's texts, a shared string counted once for every cell
// that shows it (callers copy each cell's text again).
inline constexpr std::size_t kMaxTextBytes = 64u << 20;
// The table of shared strings: its entries and their bytes.
inline constexpr std::size_t kMaxSharedStrings = 1'000'000;
inline constexpr std::size_t kMaxSharedBytes = 64u << 20;
// Entries of the small parts: relationships, sheets, cell styles (a
// spreadsheet program allows some 64,000 styles), number formats.
inline constexpr std::size_t kMaxListed = 100'000;
// The XML parser's own memory: one start tag with its attributes must fit.
inline constexpr std::size_t kMaxParserBytes = 16u << 20;

// A cell's value: text (shared or inline strings, formula texts, error
// values such as "#DIV/0!", dates and times as the seller sees them:
// "2024-05-06", "14:30", "2024-05-06 14:30:15"), a number or a truth value.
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
// when the workbook holds it, else its last computed value. A number whose
// cell style is a date or time format gives the date or time as text.
// Throws Error.
Sheet read_active_sheet(const std::filesystem::path& file);
// The same from the bytes of a workbook file.
Sheet read_active_sheet_from_memory(std::string_view bytes);

// A value as a text, in the form a spreadsheet shows it: text as it is, a
// number rounded to 15 significant digits without trailing zeros (a whole
// number without decimals), truth values "TRUE" / "FALSE".
std::string to_text(const Value& v);

}  // namespace lq::xlsx
