#include "xlsx/xlsx.h"

#include <zip.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string_view>
#include <tuple>

#include <pugixml.hpp>

namespace lq::xlsx {
namespace {

const char* const kNotWorkbook = "文件不是Excel工作簿（.xlsx）";
const char* const kOldFormat = "不支持.xls格式或加密的工作簿，请另存为.xlsx后重试";
const char* const kDamaged = "文件已损坏，无法读取工作簿";
const char* const kNoSheet = "工作簿中找不到活动工作表";
const char* const kTooLarge = "工作表过大，无法读取";

// Bounds that keep a hostile file from exhausting memory.
constexpr zip_uint64_t kMaxPartBytes = 256ull << 20;  // one decompressed part
constexpr size_t kMaxCells = 2'000'000;               // rows x columns of the result
constexpr long kMaxRow = 1'048'576;                   // the format's own limits
constexpr long kMaxColumn = 16'384;

// ---------------------------------------------------------------- archive

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

class Archive {
 public:
  explicit Archive(const std::filesystem::path& file) {
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
    if (!z) fail_open(file, err);
    zip_.reset(z);
  }

  // The part's bytes, or nullopt when the archive has no such part.
  std::optional<std::string> read(const std::string& name) const {
    zip_int64_t idx = zip_name_locate(zip_.get(), name.c_str(), ZIP_FL_NOCASE);
    if (idx < 0) return std::nullopt;
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(
        zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(idx), 0), zip_fclose);
    if (!f) throw Error(kDamaged);
    std::string out;
    char buf[64 * 1024];
    while (true) {
      zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
      if (n < 0) throw Error(kDamaged);  // CRC, inflate or read error
      if (n == 0) break;
      if (out.size() + static_cast<zip_uint64_t>(n) > kMaxPartBytes) throw Error(kTooLarge);
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  [[noreturn]] static void fail_open(const std::filesystem::path& file, int err) {
    if (err == ZIP_ER_NOENT || err == ZIP_ER_OPEN || err == ZIP_ER_READ)
      throw Error("无法打开文件：" + file.filename().string());
    if (err != ZIP_ER_NOZIP) throw Error(kDamaged);
    // Not a zip archive: tell an old-format or encrypted workbook and a
    // cut-off archive from something else altogether.
    char head[8] = {};
    std::ifstream in(file, std::ios::binary);
    in.read(head, sizeof head);
    static const unsigned char ole[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (in.gcount() == 8 && std::memcmp(head, ole, 8) == 0) throw Error(kOldFormat);
    if (in.gcount() >= 2 && head[0] == 'P' && head[1] == 'K') throw Error(kDamaged);
    throw Error(kNotWorkbook);
  }

  std::unique_ptr<zip_t, ZipCloser> zip_;
};

// ---------------------------------------------------------------- XML helpers

pugi::xml_document parse(const std::string& bytes) {
  pugi::xml_document doc;
  // A whitespace-only text (a cell holding blanks) is kept.
  auto r = doc.load_buffer(bytes.data(), bytes.size(),
                           pugi::parse_default | pugi::parse_ws_pcdata_single);
  if (!r) throw Error(kDamaged);
  return doc;
}

// The name without its namespace prefix: writers differ in prefixes.
std::string_view local(const char* name) {
  std::string_view n(name);
  size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_node c : node.children())
    if (local(c.name()) == name) return c;
  return {};
}

template <class F>
void each(const pugi::xml_node& node, std::string_view name, F&& f) {
  for (pugi::xml_node c : node.children())
    if (local(c.name()) == name) f(c);
}

// A prefixed attribute such as r:id (not a plain one of the same local name).
const char* prefixed_attr(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_attribute a : node.attributes()) {
    std::string_view n(a.name());
    if (n.find(':') != std::string_view::npos && local(a.name()) == name) return a.value();
  }
  return nullptr;
}

// Undoes the format's escapes of characters XML cannot carry: _xHHHH_.
std::string unescape(const std::string& s) {
  if (s.find("_x") == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned cp = 0;
    if (s.compare(i, 2, "_x") == 0 && i + 7 <= s.size() && s[i + 6] == '_' &&
        std::from_chars(s.data() + i + 2, s.data() + i + 6, cp, 16).ptr == s.data() + i + 6 &&
        (cp < 0xD800 || cp > 0xDFFF)) {
      if (cp < 0x80) {
        out += static_cast<char>(cp);
      } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
      i += 7;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// The text of a string item (<si> or <is>): its plain text, or its rich
// text runs joined; phonetic guides are left out.
std::string string_item(const pugi::xml_node& item) {
  std::string text;
  for (pugi::xml_node c : item.children()) {
    std::string_view n = local(c.name());
    if (n == "t") text += c.text().get();
    else if (n == "r") text += child(c, "t").text().get();
  }
  return unescape(text);
}

// ---------------------------------------------------------------- parts

// Joins a relationship target to the folder of the part that names it.
std::string resolve(const std::string& base_dir, const std::string& target) {
  std::string path = !target.empty() && target[0] == '/' ? target.substr(1) : base_dir + target;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string seg = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

std::string folder_of(const std::string& part) {
  size_t slash = part.rfind('/');
  return slash == std::string::npos ? "" : part.substr(0, slash + 1);
}

std::string rels_of(const std::string& part) {
  return folder_of(part) + "_rels/" + part.substr(folder_of(part).size()) + ".rels";
}

struct Relationship {
  std::string type;    // the last segment of its type URI ("worksheet", ...)
  std::string target;  // resolved part name
};

std::map<std::string, Relationship> relationships(const Archive& zip, const std::string& part) {
  std::map<std::string, Relationship> out;
  auto bytes = zip.read(rels_of(part));
  if (!bytes) return out;
  pugi::xml_document doc = parse(*bytes);
  each(child(doc, "Relationships"), "Relationship", [&](const pugi::xml_node& r) {
    std::string type = r.attribute("Type").value();
    type = type.substr(type.rfind('/') + 1);
    out[r.attribute("Id").value()] =
        Relationship{type, resolve(folder_of(part), r.attribute("Target").value())};
  });
  return out;
}

// "BC12" -> (12, 55): row and column counted from 1; false when malformed.
bool cell_ref(std::string_view ref, long& row, long& col) {
  size_t i = 0;
  col = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && col <= kMaxColumn)
    col = col * 26 + (ref[i++] - 'A' + 1);
  if (i == 0 || col > kMaxColumn) return false;
  auto [p, ec] = std::from_chars(ref.data() + i, ref.data() + ref.size(), row);
  return ec == std::errc() && p == ref.data() + ref.size() && row >= 1 && row <= kMaxRow;
}

std::optional<Value> cell_value(const pugi::xml_node& c, const std::vector<std::string>& shared) {
  std::string type = c.attribute("t").value();
  pugi::xml_node f = child(c, "f");
  if (f && *f.text().get()) return Value(std::string("=") + f.text().get());
  if (type == "inlineStr") {
    pugi::xml_node is = child(c, "is");
    if (!is) return std::nullopt;
    return Value(string_item(is));
  }
  pugi::xml_node v = child(c, "v");
  if (!v) return std::nullopt;
  std::string text = v.text().get();
  if (type == "s") {
    size_t idx = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), idx);
    if (ec != std::errc() || p != text.data() + text.size() || idx >= shared.size())
      throw Error(kDamaged);
    return Value(shared[idx]);
  }
  if (type == "str" || type == "e" || type == "d") return Value(unescape(text));
  if (type == "b") return Value(text == "1" || text == "true");
  if (text.empty()) return std::nullopt;
  double d = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec != std::errc() || p != text.data() + text.size()) throw Error(kDamaged);
  return Value(d);
}

}  // namespace

Sheet read_active_sheet(const std::filesystem::path& file) {
  Archive zip(file);

  // The workbook part, as the package names it.
  std::string workbook_part = "xl/workbook.xml";
  for (const auto& [id, rel] : relationships(zip, ""))
    if (rel.type == "officeDocument") workbook_part = rel.target;
  auto workbook_bytes = zip.read(workbook_part);
  if (!workbook_bytes) throw Error(kNotWorkbook);
  pugi::xml_document workbook = parse(*workbook_bytes);
  pugi::xml_node wb = child(workbook, "workbook");
  if (!wb) throw Error(kNotWorkbook);

  // The sheet that was selected when the workbook was saved.
  long active = 0;
  if (pugi::xml_node view = child(child(wb, "bookViews"), "workbookView"))
    active = view.attribute("activeTab").as_llong(0);
  std::vector<pugi::xml_node> sheets;
  each(child(wb, "sheets"), "sheet", [&](const pugi::xml_node& s) { sheets.push_back(s); });
  if (active < 0 || active >= static_cast<long>(sheets.size())) throw Error(kNoSheet);
  pugi::xml_node sheet_node = sheets[static_cast<size_t>(active)];

  auto rels = relationships(zip, workbook_part);
  const char* rid = prefixed_attr(sheet_node, "id");
  auto rel = rid ? rels.find(rid) : rels.end();
  if (rel == rels.end()) throw Error(kNoSheet);
  auto sheet_bytes = zip.read(rel->second.target);
  if (!sheet_bytes) throw Error(kNoSheet);

  std::vector<std::string> shared;
  for (const auto& [id, r] : rels) {
    if (r.type != "sharedStrings") continue;
    if (auto bytes = zip.read(r.target)) {
      pugi::xml_document doc = parse(*bytes);
      each(child(doc, "sst"), "si",
           [&](const pugi::xml_node& si) { shared.push_back(string_item(si)); });
    }
  }

  pugi::xml_document sheet_doc = parse(*sheet_bytes);
  pugi::xml_node data = child(child(sheet_doc, "worksheet"), "sheetData");
  if (!data) throw Error(kNoSheet);

  // Cells with a value, by position; rows and cells without a reference
  // follow the one before.
  std::map<std::pair<long, long>, Value> cells;
  long max_row = 0, max_col = 0, row_no = 0;
  each(data, "row", [&](const pugi::xml_node& row) {
    long r = row.attribute("r").as_llong(row_no + 1);
    if (r < 1 || r > kMaxRow) throw Error(kDamaged);
    row_no = r;
    long col_no = 0;
    each(row, "c", [&](const pugi::xml_node& c) {
      long cr = r, cc = col_no + 1;
      if (const char* ref = c.attribute("r").value(); *ref && !cell_ref(ref, cr, cc))
        throw Error(kDamaged);
      col_no = cc;
      if (auto v = cell_value(c, shared)) {
        cells[{cr, cc}] = std::move(*v);
        if (cells.size() > kMaxCells) throw Error(kTooLarge);
        max_row = std::max(max_row, cr);
        max_col = std::max(max_col, cc);
      }
    });
  });
  if (static_cast<size_t>(max_row) * static_cast<size_t>(max_col) > kMaxCells)
    throw Error(kTooLarge);

  Sheet out;
  out.name = sheet_node.attribute("name").value();
  out.rows.assign(static_cast<size_t>(max_row), Row(static_cast<size_t>(max_col)));
  for (auto& [pos, v] : cells)
    out.rows[static_cast<size_t>(pos.first - 1)][static_cast<size_t>(pos.second - 1)] =
        std::move(v);
  return out;
}

std::string to_text(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "TRUE" : "FALSE";
  double d = std::get<double>(v);
  char buf[64];
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(d));
    return std::string(buf, p);
  }
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, p);
}

}  // namespace lq::xlsx
