// The spreadsheet reader on any file: a workbook (an input that begins
// "PK") is read as it is; any other input is a list of parts, each headed
// by a line "==> name <==", stored into a workbook first, so that the
// mutations reach the XML of the parts. Every read gives rows as wide as
// the sheet, within the bounds, or an Error; nothing else.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/xlsx.h"

namespace {

// The parts stored (not compressed) into a zip archive in memory.
std::string zip_of(std::string_view text) {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* buf = zip_source_buffer_create(nullptr, 0, 0, &ze);
  zip_source_keep(buf);
  zip_t* z = zip_open_from_source(buf, ZIP_TRUNCATE, &ze);
  if (!z) std::abort();
  const std::string_view mark = "==> ";
  size_t at = text.find(mark);
  while (at != std::string_view::npos) {
    size_t end_name = text.find(" <==\n", at);
    if (end_name == std::string_view::npos) break;
    std::string name(text.substr(at + mark.size(), end_name - at - mark.size()));
    size_t body = end_name + 5;
    size_t next = text.find("\n" + std::string(mark), body);
    std::string_view content = text.substr(body, next == std::string_view::npos ? std::string_view::npos : next - body);
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    zip_int64_t idx = name.empty() ? -1 : zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    if (idx < 0) zip_source_free(src);
    else zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    at = next == std::string_view::npos ? next : next + 1;
  }
  if (zip_close(z) != 0) std::abort();
  std::string out;
  if (zip_source_open(buf) == 0) {
    char chunk[4096];
    zip_int64_t n;
    while ((n = zip_source_read(buf, chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(n));
    zip_source_close(buf);
  }
  zip_source_free(buf);
  zip_error_fini(&ze);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string bytes = in.substr(0, 2) == "PK" ? std::string(in) : zip_of(in);
  try {
    lq::xlsx::Sheet s = lq::xlsx::read_active_sheet_from_memory(bytes);
    if (s.rows.size() > lq::xlsx::kMaxRows) std::abort();
    // Rows as wide as the sheet, from the first row to the last with a
    // value, the right-most column holding one; texts within the bound.
    const size_t width = s.rows.empty() ? 0 : s.rows[0].size();
    if (s.rows.size() * width > lq::xlsx::kMaxCells) std::abort();
    size_t text = 0;
    bool last_column = s.rows.empty();
    for (const auto& row : s.rows) {
      if (row.size() != width) std::abort();
      for (const auto& cell : row) {
        if (!cell) continue;
        if (const auto* t = std::get_if<std::string>(&*cell)) text += t->size();
        (void)lq::xlsx::to_text(*cell);
      }
      last_column = last_column || (width > 0 && row.back());
    }
    if (text > lq::xlsx::kMaxTextBytes || !last_column) std::abort();
    if (!s.rows.empty()) {
      bool any = false;
      for (const auto& cell : s.rows.back()) any = any || cell.has_value();
      if (!any) std::abort();
    }
  } catch (const lq::xlsx::Error&) {
  }
  return 0;
}
