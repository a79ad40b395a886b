#include "xlsx/xlsx.h"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <set>

namespace lq::xlsx {
namespace {

const char* const kNotWorkbook = "文件不是Excel工作簿（.xlsx）";
const char* const kOldFormat = "不支持.xls格式或加密的工作簿，请另存为.xlsx后重试";
const char* const kDamaged = "文件已损坏，无法读取工作簿";
const char* const kNoSheet = "工作簿中找不到活动工作表";

[[noreturn]] void too_large(const std::string& what) {
  throw Error("工作簿过大，无法读取（" + what + "）。请只保留要导入的表格内容，或分成几个文件后重试");
}

std::string megabytes(std::uint64_t bytes) { return std::to_string(bytes >> 20) + "MB"; }

// The format's own limits on cell references.
constexpr long kMaxRow = 1'048'576;
constexpr long kMaxColumn = 16'384;
// The longest sheet name or relationship id kept (a sheet name has at most
// 31 characters).
constexpr std::size_t kMaxNameBytes = 255;

// ---------------------------------------------------------------- archive

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// Not a zip archive: tell an old-format or encrypted workbook and a cut-off
// archive from something else altogether, by the first bytes.
[[noreturn]] void not_a_zip(std::string_view head) {
  static const char ole[8] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};
  if (head.size() >= 8 && std::memcmp(head.data(), ole, 8) == 0) throw Error(kOldFormat);
  if (head.size() >= 2 && head[0] == 'P' && head[1] == 'K') throw Error(kDamaged);
  throw Error(kNotWorkbook);
}

// The parts of a workbook, each read at most once: a workbook that names
// one part for two uses (or twice for one) is not read twice over.
class Archive {
 public:
  explicit Archive(const std::filesystem::path& file) {
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
    if (!z) {
      if (err == ZIP_ER_NOENT || err == ZIP_ER_OPEN || err == ZIP_ER_READ)
        throw Error("无法打开文件：" + file.filename().string());
      if (err != ZIP_ER_NOZIP) throw Error(kDamaged);
      char head[8] = {};
      std::ifstream in(file, std::ios::binary);
      in.read(head, sizeof head);
      not_a_zip(std::string_view(head, static_cast<std::size_t>(in.gcount())));
    }
    zip_.reset(z);
  }

  explicit Archive(std::string_view bytes) {
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
    zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &ze) : nullptr;
    const int err = zip_error_code_zip(&ze);
    zip_error_fini(&ze);
    if (!z) {
      if (src) zip_source_free(src);
      if (err != ZIP_ER_NOZIP) throw Error(kDamaged);
      not_a_zip(bytes.substr(0, 8));
    }
    zip_.reset(z);
  }

  // The part's size as the archive declares it (0 when unknown): a hint
  // only, the reading counts what really comes.
  std::uint64_t declared_size(const std::string& name) const {
    zip_stat_t st;
    if (zip_stat(zip_.get(), name.c_str(), ZIP_FL_NOCASE, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return 0;
    return st.size;
  }

  // Hands the part's bytes to `sink(data, size)` piece by piece; false when
  // the archive has no such part.
  template <class Sink>
  bool stream(const std::string& name, Sink&& sink) {
    zip_int64_t idx = zip_name_locate(zip_.get(), name.c_str(), ZIP_FL_NOCASE);
    if (idx < 0) return false;
    if (!read_.insert(idx).second) throw Error(kDamaged);
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(
        zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(idx), 0), zip_fclose);
    if (!f) throw Error(kDamaged);
    char buf[64 * 1024];
    while (true) {
      zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
      if (n < 0) throw Error(kDamaged);  // CRC, inflate or read error
      if (n == 0) break;
      expanded_ += static_cast<std::uint64_t>(n);
      if (expanded_ > kMaxExpandedBytes) too_large("解压后的内容超过" + megabytes(kMaxExpandedBytes));
      sink(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Elements and attributes parsed, all parts together (kMaxXmlItems).
  std::uint64_t& xml_items() { return xml_items_; }

 private:
  std::unique_ptr<zip_t, ZipCloser> zip_;
  std::set<zip_int64_t> read_;
  std::uint64_t expanded_ = 0;
  std::uint64_t xml_items_ = 0;
};

// ---------------------------------------------------------------- streamed XML

// The elements the reader looks at; every other one is `other`.
enum class Tag : std::uint8_t {
  other, Relationship, workbookPr, workbookView, sheet, numFmts, numFmt, cellXfs, xf,
  si, t, r, rPh, sheetData, row, c, v, f, is,
};

// The name without its namespace prefix: writers differ in prefixes.
std::string_view local(const char* name) {
  std::string_view n(name);
  std::size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

Tag tag_of(const char* name) {
  const std::string_view n = local(name);
  switch (n.size()) {
    case 1:
      switch (n[0]) {
        case 'c': return Tag::c;
        case 'v': return Tag::v;
        case 'f': return Tag::f;
        case 't': return Tag::t;
        case 'r': return Tag::r;
        default: return Tag::other;
      }
    case 2:
      return n == "si" ? Tag::si : n == "is" ? Tag::is : n == "xf" ? Tag::xf : Tag::other;
    case 3:
      return n == "row" ? Tag::row : n == "rPh" ? Tag::rPh : Tag::other;
    default: break;
  }
  static const std::map<std::string_view, Tag> tags = {
      {"Relationship", Tag::Relationship}, {"workbookPr", Tag::workbookPr}, {"workbookView", Tag::workbookView},
      {"sheet", Tag::sheet}, {"numFmts", Tag::numFmts}, {"numFmt", Tag::numFmt}, {"cellXfs", Tag::cellXfs},
      {"sheetData", Tag::sheetData},
  };
  auto it = tags.find(n);
  return it == tags.end() ? Tag::other : it->second;
}

// An attribute by its exact name; nullptr when absent.
const char* attr(const char** atts, std::string_view name) {
  for (; *atts; atts += 2)
    if (name == atts[0]) return atts[1];
  return nullptr;
}

// A prefixed attribute such as r:id (not a plain one of the same local name).
const char* prefixed_attr(const char** atts, std::string_view name) {
  for (; *atts; atts += 2) {
    std::string_view n(atts[0]);
    if (n.find(':') != std::string_view::npos && local(atts[0]) == name) return atts[1];
  }
  return nullptr;
}

// What a part's reader does with the parser's events. The path holds the
// open elements, the current one last.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void start(const std::vector<Tag>& path, const char** atts) = 0;
  virtual void end(const std::vector<Tag>& path) { (void)path; }
  virtual void text(const std::vector<Tag>& path, std::string_view s) {
    (void)path;
    (void)s;
  }
};

// The XML parser's memory, counted against kMaxParserBytes: the parser
// calls plain functions, so the count of the parse on this thread is kept
// in a thread-local pointer while it runs.
struct ParserMemory {
  std::size_t used = 0;
  bool exceeded = false;
};
thread_local ParserMemory* t_memory = nullptr;
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* memory_malloc(std::size_t n) {
  if (t_memory->used + n > kMaxParserBytes) {
    t_memory->exceeded = true;
    return nullptr;
  }
  auto* p = static_cast<char*>(std::malloc(n + kHeader));
  if (!p) return nullptr;
  std::memcpy(p, &n, sizeof n);
  t_memory->used += n;
  return p + kHeader;
}

void memory_free(void* q) {
  if (!q) return;
  char* p = static_cast<char*>(q) - kHeader;
  std::size_t n;
  std::memcpy(&n, p, sizeof n);
  t_memory->used -= n;
  std::free(p);
}

void* memory_realloc(void* q, std::size_t n) {
  if (!q) return memory_malloc(n);
  char* p = static_cast<char*>(q) - kHeader;
  std::size_t old;
  std::memcpy(&old, p, sizeof old);
  if (t_memory->used - old + n > kMaxParserBytes) {
    t_memory->exceeded = true;
    return nullptr;
  }
  auto* r = static_cast<char*>(std::realloc(p, n + kHeader));
  if (!r) return nullptr;
  std::memcpy(r, &n, sizeof n);
  t_memory->used = t_memory->used - old + n;
  return r + kHeader;
}

// One part through the parser, its elements and attributes counted into
// `items`. Handlers may throw: the parser (C code) is stopped and the
// failure thrown again once it has returned.
class Xml {
 public:
  Xml(Handler& h, std::uint64_t& items) : handler_(h), items_(items) {
    Scope scope(memory_);
    static const XML_Memory_Handling_Suite suite = {memory_malloc, memory_realloc, memory_free};
    parser_ = XML_ParserCreate_MM(nullptr, &suite, nullptr);
    if (!parser_) too_large("XML结构过大");
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, on_start, on_end);
    XML_SetCharacterDataHandler(parser_, on_text);
    // A workbook's parts declare no document type: refusing one keeps
    // entity definitions (and their expansion) out altogether.
    XML_SetStartDoctypeDeclHandler(parser_, on_doctype);
  }
  ~Xml() {
    Scope scope(memory_);
    XML_ParserFree(parser_);
  }
  Xml(const Xml&) = delete;
  Xml& operator=(const Xml&) = delete;

  void feed(const char* data, std::size_t n, bool final) {
    Scope scope(memory_);
    if (XML_Parse(parser_, data, static_cast<int>(n), final ? XML_TRUE : XML_FALSE) == XML_STATUS_OK) return;
    if (failure_) std::rethrow_exception(failure_);
    if (memory_.exceeded || XML_GetErrorCode(parser_) == XML_ERROR_NO_MEMORY) too_large("XML结构过大");
    throw Error(kDamaged);
  }

 private:
  struct Scope {
    explicit Scope(ParserMemory& m) : saved(t_memory) { t_memory = &m; }
    ~Scope() { t_memory = saved; }
    ParserMemory* saved;
  };

  template <class F>
  static void guarded(void* self, F&& f) {
    auto* x = static_cast<Xml*>(self);
    if (x->failure_) return;
    try {
      f(*x);
    } catch (...) {
      x->failure_ = std::current_exception();
      XML_StopParser(x->parser_, XML_FALSE);
    }
  }
  static void on_start(void* self, const XML_Char* name, const XML_Char** atts) {
    guarded(self, [&](Xml& x) {
      x.items_ += 1 + static_cast<unsigned>(XML_GetSpecifiedAttributeCount(x.parser_)) / 2;
      if (x.items_ > kMaxXmlItems) too_large("XML元素与属性超过" + std::to_string(kMaxXmlItems) + "个");
      x.path_.push_back(tag_of(name));
      x.handler_.start(x.path_, atts);
    });
  }
  static void on_end(void* self, const XML_Char*) {
    guarded(self, [&](Xml& x) {
      x.handler_.end(x.path_);
      x.path_.pop_back();
    });
  }
  static void on_text(void* self, const XML_Char* s, int len) {
    guarded(self, [&](Xml& x) { x.handler_.text(x.path_, std::string_view(s, static_cast<std::size_t>(len))); });
  }
  static void on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    guarded(self, [](Xml&) { throw Error(kDamaged); });
  }

  Handler& handler_;
  std::uint64_t& items_;
  ParserMemory memory_;
  XML_Parser parser_ = nullptr;
  std::vector<Tag> path_;
  std::exception_ptr failure_;
};

// Reads one part through a handler; false when the archive has no such part.
bool read_part(Archive& zip, const std::string& part, Handler& h) {
  Xml xml(h, zip.xml_items());
  if (!zip.stream(part, [&](const char* data, std::size_t n) { xml.feed(data, n, false); })) return false;
  xml.feed("", 0, true);
  return true;
}

// ---------------------------------------------------------------- texts

// Undoes, in place from `from` on, the format's escapes of characters XML
// cannot carry: _xHHHH_ (never longer than what it stands for).
void unescape_from(std::string& s, std::size_t from) {
  if (s.find("_x", from) == std::string::npos) return;
  std::size_t out = from;
  for (std::size_t i = from; i < s.size();) {
    unsigned cp = 0;
    if (s.compare(i, 2, "_x") == 0 && i + 7 <= s.size() && s[i + 6] == '_' &&
        std::from_chars(s.data() + i + 2, s.data() + i + 6, cp, 16).ptr == s.data() + i + 6 &&
        (cp < 0xD800 || cp > 0xDFFF)) {
      if (cp < 0x80) {
        s[out++] = static_cast<char>(cp);
      } else if (cp < 0x800) {
        s[out++] = static_cast<char>(0xC0 | (cp >> 6));
        s[out++] = static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        s[out++] = static_cast<char>(0xE0 | (cp >> 12));
        s[out++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s[out++] = static_cast<char>(0x80 | (cp & 0x3F));
      }
      i += 7;
    } else {
      s[out++] = s[i++];
    }
  }
  s.resize(out);
}

// Whether the text at the end of `path` belongs to a string item (<si> or
// <is>): its plain text, or the text of its rich-text runs; phonetic guides
// are left out.
bool in_item_text(const std::vector<Tag>& path, Tag item) {
  std::size_t n = path.size();
  if (n < 2 || path[n - 1] != Tag::t) return false;
  if (path[n - 2] == item) return true;
  return n >= 3 && path[n - 2] == Tag::r && path[n - 3] == item;
}

// ---------------------------------------------------------------- parts

// Joins a relationship target to the folder of the part that names it.
std::string resolve(const std::string& base_dir, const std::string& target) {
  std::string path = !target.empty() && target[0] == '/' ? target.substr(1) : base_dir + target;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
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
  std::size_t slash = part.rfind('/');
  return slash == std::string::npos ? "" : part.substr(0, slash + 1);
}

std::string rels_of(const std::string& part) {
  return folder_of(part) + "_rels/" + part.substr(folder_of(part).size()) + ".rels";
}

// The relationships of one part that the reader asks for: the first of a
// type, or the one of an id. Nothing else is kept.
class Relationships : public Handler {
 public:
  Relationships(std::string folder, std::vector<std::string> types, std::string id = "")
      : folder_(std::move(folder)), types_(std::move(types)), id_(std::move(id)), found_(types_.size()) {}

  void start(const std::vector<Tag>& path, const char** atts) override {
    if (path.back() != Tag::Relationship) return;
    const char* type = attr(atts, "Type");
    const char* target = attr(atts, "Target");
    const char* id = attr(atts, "Id");
    if (!type || !target) return;
    std::string_view t(type);
    t = t.substr(t.rfind('/') + 1);
    for (std::size_t i = 0; i < types_.size(); ++i)
      if (t == types_[i] && !found_[i]) found_[i] = resolve(folder_, target);
    if (!id_.empty() && id && id_ == id && !by_id_) by_id_ = resolve(folder_, target);
  }

  const std::optional<std::string>& of_type(std::size_t i) const { return found_[i]; }
  const std::optional<std::string>& by_id() const { return by_id_; }

 private:
  std::string folder_;
  std::vector<std::string> types_;
  std::string id_;
  std::vector<std::optional<std::string>> found_;
  std::optional<std::string> by_id_;
};

Relationships relationships(Archive& zip, const std::string& part, std::vector<std::string> types,
                            std::string id = "") {
  Relationships rels(folder_of(part), std::move(types), std::move(id));
  read_part(zip, rels_of(part), rels);
  return rels;
}

// The workbook part: its sheets, the active one, its date system.
class Workbook : public Handler {
 public:
  struct SheetEntry {
    std::string name, rid;
  };

  void start(const std::vector<Tag>& path, const char** atts) override {
    switch (path.back()) {
      case Tag::workbookPr:
        if (const char* d = attr(atts, "date1904")) date1904 = std::string_view(d) == "1" || std::string_view(d) == "true";
        break;
      case Tag::workbookView:
        if (!seen_view_) {
          seen_view_ = true;
          if (const char* a = attr(atts, "activeTab")) {
            auto [p, ec] = std::from_chars(a, a + std::strlen(a), active);
            if (ec != std::errc() || *p) active = 0;
          }
        }
        break;
      case Tag::sheet: {
        if (sheets.size() >= kMaxListed) too_large("工作表超过" + std::to_string(kMaxListed) + "张");
        const char* name = attr(atts, "name");
        const char* rid = prefixed_attr(atts, "id");
        std::string_view n = name ? name : "", r = rid ? rid : "";
        if (n.size() > kMaxNameBytes || r.size() > kMaxNameBytes) throw Error(kDamaged);
        sheets.push_back({std::string(n), std::string(r)});
        break;
      }
      default: break;
    }
  }

  long long active = 0;
  bool date1904 = false;
  std::vector<SheetEntry> sheets;

 private:
  bool seen_view_ = false;
};

// How a number is shown by its cell's style.
enum class Shown : std::uint8_t { number, date, time, time_s, date_time, date_time_s };

// The built-in formats that show dates and times (with those of the
// Chinese, Japanese and Korean versions).
Shown builtin_format(unsigned id) {
  switch (id) {
    case 14: case 15: case 16: case 17: case 27: case 28: case 29: case 30: case 31: case 36:
    case 50: case 51: case 52: case 53: case 54: case 57: case 58:
      return Shown::date;
    case 18: case 20: case 32: case 34: case 55:
      return Shown::time;
    case 19: case 21: case 33: case 35: case 45: case 46: case 47: case 56:
      return Shown::time_s;
    case 22:
      return Shown::date_time;
    default:
      return Shown::number;
  }
}

bool starts_with_nocase(std::string_view s, std::size_t i, std::string_view word) {
  if (s.size() - i < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(s[i + k])) != word[k]) return false;
  return true;
}

// A format code's first section read for date and time parts: quoted
// texts, escaped characters, colours and locales in brackets are passed
// over; "m" is a month unless hours or seconds stand in the code.
Shown custom_format(std::string_view code) {
  bool y = false, m = false, d = false, h = false, s = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == ';') break;
    if (c == '"') {
      std::size_t e = code.find('"', i + 1);
      if (e == std::string_view::npos) break;
      i = e;
      continue;
    }
    if (c == '\\' || c == '_' || c == '*') {
      ++i;
      continue;
    }
    if (c == '[') {
      std::size_t e = code.find(']', i + 1);
      if (e == std::string_view::npos) break;
      std::string_view inner = code.substr(i + 1, e - i - 1);
      // Elapsed time: [h], [mm], [ss].
      if (!inner.empty() && inner.find_first_not_of("hHmMsS") == std::string_view::npos) {
        char k = static_cast<char>(std::tolower(static_cast<unsigned char>(inner[0])));
        (k == 'h' ? h : k == 's' ? s : m) = true;
      }
      i = e;
      continue;
    }
    if (starts_with_nocase(code, i, "am/pm")) {
      i += 4;
      continue;
    }
    if (starts_with_nocase(code, i, "a/p")) {
      i += 2;
      continue;
    }
    switch (std::tolower(static_cast<unsigned char>(c))) {
      case 'y': y = true; break;
      case 'm': m = true; break;
      case 'd': d = true; break;
      case 'h': h = true; break;
      case 's': s = true; break;
      default: break;
    }
  }
  const bool time = h || s;
  const bool date = y || d || (m && !time);
  if (date && time) return s ? Shown::date_time_s : Shown::date_time;
  if (date) return Shown::date;
  if (time) return s ? Shown::time_s : Shown::time;
  return Shown::number;
}

// The styles part: the number format of each cell style.
class Styles : public Handler {
 public:
  void start(const std::vector<Tag>& path, const char** atts) override {
    const std::size_t n = path.size();
    if (n < 2) return;
    if (path[n - 1] == Tag::numFmt && path[n - 2] == Tag::numFmts) {
      const char* id = attr(atts, "numFmtId");
      const char* code = attr(atts, "formatCode");
      if (!id || !code) return;
      if (custom_.size() >= kMaxListed) too_large("数字格式超过" + std::to_string(kMaxListed) + "个");
      custom_[number_of(id)] = custom_format(code);
    } else if (path[n - 1] == Tag::xf && path[n - 2] == Tag::cellXfs) {
      if (formats_.size() >= kMaxListed) too_large("单元格样式超过" + std::to_string(kMaxListed) + "个");
      const char* id = attr(atts, "numFmtId");
      formats_.push_back(id ? number_of(id) : 0);
    }
  }

  Shown shown(unsigned style) const {
    if (style >= formats_.size()) return Shown::number;
    unsigned id = formats_[style];
    auto it = custom_.find(id);
    return it != custom_.end() ? it->second : builtin_format(id);
  }

 private:
  static unsigned number_of(const char* s) {
    unsigned v = 0;
    std::from_chars(s, s + std::strlen(s), v);
    return v;
  }

  std::map<unsigned, Shown> custom_;
  std::vector<unsigned> formats_;
};

// The table of shared strings, kept once: one buffer of all their texts and
// where each begins.
class SharedStrings : public Handler {
 public:
  void start(const std::vector<Tag>& path, const char**) override {
    if (path.back() == Tag::si && path.size() == 2) {
      if (starts_.size() >= kMaxSharedStrings)
        too_large("共享文字超过" + std::to_string(kMaxSharedStrings) + "条");
      starts_.push_back(static_cast<std::uint32_t>(texts_.size()));
    }
  }
  void end(const std::vector<Tag>& path) override {
    if (path.back() == Tag::si && path.size() == 2) unescape_from(texts_, starts_.back());
  }
  void text(const std::vector<Tag>& path, std::string_view s) override {
    if (path.size() < 3 || path[1] != Tag::si || !in_item_text(path, Tag::si)) return;
    if (texts_.size() + s.size() > kMaxSharedBytes) too_large("共享文字超过" + megabytes(kMaxSharedBytes));
    texts_.append(s);
  }

  // Room for the texts of a part of `bytes` (they take less), up to the
  // bound: the buffer then grows without copying itself over and over.
  void reserve(std::uint64_t bytes) { texts_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kMaxSharedBytes))); }

  std::size_t size() const { return starts_.size(); }
  std::string_view operator[](std::size_t i) const {
    std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : texts_.size();
    return std::string_view(texts_).substr(starts_[i], end - starts_[i]);
  }

 private:
  std::string texts_;
  std::vector<std::uint32_t> starts_;
};

// "BC12" -> (12, 55): row and column counted from 1; false when malformed.
bool cell_ref(std::string_view ref, long& row, long& col) {
  std::size_t i = 0;
  col = 0;
  while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && col <= kMaxColumn)
    col = col * 26 + (ref[i++] - 'A' + 1);
  if (i == 0 || col > kMaxColumn) return false;
  auto [p, ec] = std::from_chars(ref.data() + i, ref.data() + ref.size(), row);
  return ec == std::errc() && p == ref.data() + ref.size() && row >= 1 && row <= kMaxRow;
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
long long days_from_civil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civil_from_days(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2));
}

// A serial day number as the date or time text its format shows; nullopt
// for a number no date format shows (negative, past 9999, day 0 of 1900).
std::optional<std::string> date_text(double serial, Shown shown, bool date1904) {
  if (!(serial >= 0) || serial >= 2958466) return std::nullopt;
  long long day = static_cast<long long>(std::floor(serial));
  long long secs = std::llround((serial - static_cast<double>(day)) * 86400.0);
  if (secs >= 86400) {
    ++day;
    secs -= 86400;
  }
  const bool with_date = shown == Shown::date || shown == Shown::date_time || shown == Shown::date_time_s;
  const bool with_secs = shown == Shown::time_s || shown == Shown::date_time_s;
  char buf[40];
  std::string out;
  if (with_date) {
    int y, m, d;
    if (date1904) {
      civil_from_days(days_from_civil(1904, 1, 1) + day, y, m, d);
    } else if (day < 1) {
      return std::nullopt;
    } else if (day == 60) {
      // The 1900 system counts 29 February 1900, a day that never was.
      y = 1900, m = 2, d = 29;
    } else {
      civil_from_days(days_from_civil(1899, 12, 31) + day - (day > 60 ? 1 : 0), y, m, d);
    }
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    out = buf;
  }
  if (shown != Shown::date) {
    if (with_secs)
      std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", secs / 3600, secs / 60 % 60, secs % 60);
    else
      std::snprintf(buf, sizeof buf, "%02lld:%02lld", secs / 3600, secs / 60 % 60);
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

// The active sheet, streamed into its rows. Each cell's texts are gathered
// while its element is open; the rows grow as cells with values come.
class SheetReader : public Handler {
 public:
  SheetReader(Sheet& out, const SharedStrings& shared, const Styles& styles, bool date1904)
      : out_(out), shared_(shared), styles_(styles), date1904_(date1904) {}

  void start(const std::vector<Tag>& path, const char** atts) override {
    const std::size_t n = path.size();
    switch (path.back()) {
      case Tag::sheetData:
        seen_data = true;
        break;
      case Tag::row:
        if (n >= 2 && path[n - 2] == Tag::sheetData) start_row(atts);
        break;
      case Tag::c:
        if (in_row_ && n >= 2 && path[n - 2] == Tag::row) start_cell(atts);
        break;
      case Tag::v:
      case Tag::f:
      case Tag::is:
        if (in_cell_ && n >= 2 && path[n - 2] == Tag::c) {
          (path.back() == Tag::v ? has_v_ : path.back() == Tag::f ? has_f_ : has_is_) = true;
          part_ = path.back();
        }
        break;
      default: break;
    }
  }

  void end(const std::vector<Tag>& path) override {
    const std::size_t n = path.size();
    if (path.back() == Tag::c && n >= 2 && path[n - 2] == Tag::row && in_cell_) end_cell();
    if (path.back() == Tag::row && n >= 2 && path[n - 2] == Tag::sheetData) in_row_ = false;
    if (n >= 2 && path[n - 2] == Tag::c && (path.back() == Tag::v || path.back() == Tag::f || path.back() == Tag::is))
      part_ = Tag::other;
  }

  void text(const std::vector<Tag>& path, std::string_view s) override {
    if (!in_cell_) return;
    std::string* to = nullptr;
    if (part_ == Tag::v && path.back() == Tag::v) to = &v_;
    else if (part_ == Tag::f && path.back() == Tag::f) to = &f_;
    else if (part_ == Tag::is && in_item_text(path, Tag::is)) to = &is_;
    if (!to) return;
    if (text_bytes_ + v_.size() + f_.size() + is_.size() + s.size() > kMaxTextBytes) too_text();
    to->append(s);
  }

  // Every row as wide as the sheet.
  void finish() {
    for (Row& r : out_.rows) r.resize(width_);
  }

  bool seen_data = false;

 private:
  void start_row(const char** atts) {
    long r = row_no_ + 1;
    if (const char* a = attr(atts, "r")) {
      auto [p, ec] = std::from_chars(a, a + std::strlen(a), r);
      if (ec != std::errc() || *p) throw Error(kDamaged);
    }
    if (r < 1 || r > kMaxRow) throw Error(kDamaged);
    row_no_ = r;
    col_no_ = 0;
    in_row_ = true;
  }

  void start_cell(const char** atts) {
    if (++cell_elements_ > kMaxCellElements)
      too_large("工作表超过" + std::to_string(kMaxCellElements) + "个单元格，含空单元格");
    long cr = row_no_, cc = col_no_ + 1;
    if (const char* ref = attr(atts, "r"); ref && *ref && !cell_ref(ref, cr, cc)) throw Error(kDamaged);
    if (cc > kMaxColumn) throw Error(kDamaged);
    col_no_ = cc;
    cell_row_ = cr;
    const char* t = attr(atts, "t");
    type_ = t ? t : "";
    style_ = 0;
    if (const char* s = attr(atts, "s")) std::from_chars(s, s + std::strlen(s), style_);
    v_.clear();
    f_.clear();
    is_.clear();
    has_v_ = has_f_ = has_is_ = false;
    in_cell_ = true;
  }

  void end_cell() {
    in_cell_ = false;
    std::optional<Value> v = value();
    if (!v) return;
    if (const auto* s = std::get_if<std::string>(&*v)) {
      text_bytes_ += s->size();
      if (text_bytes_ > kMaxTextBytes) too_text();
    }
    place(static_cast<std::size_t>(cell_row_), static_cast<std::size_t>(col_no_), std::move(*v));
  }

  std::optional<Value> value() {
    if (!f_.empty()) return Value("=" + f_);
    if (type_ == "inlineStr") {
      if (!has_is_) return std::nullopt;
      unescape_from(is_, 0);
      return Value(std::move(is_));
    }
    if (!has_v_) return std::nullopt;
    if (type_ == "s") {
      std::size_t idx = 0;
      auto [p, ec] = std::from_chars(v_.data(), v_.data() + v_.size(), idx);
      if (ec != std::errc() || p != v_.data() + v_.size() || idx >= shared_.size()) throw Error(kDamaged);
      std::string_view s = shared_[idx];
      if (text_bytes_ + s.size() > kMaxTextBytes) too_text();
      return Value(std::string(s));
    }
    if (type_ == "str" || type_ == "e" || type_ == "d") {
      unescape_from(v_, 0);
      return Value(std::move(v_));
    }
    if (type_ == "b") return Value(v_ == "1" || v_ == "true");
    if (v_.empty()) return std::nullopt;
    double d = 0;
    auto [p, ec] = std::from_chars(v_.data(), v_.data() + v_.size(), d);
    if (ec != std::errc() || p != v_.data() + v_.size()) throw Error(kDamaged);
    if (Shown shown = styles_.shown(style_); shown != Shown::number)
      if (auto text = date_text(d, shown, date1904_)) return Value(std::move(*text));
    return Value(d);
  }

  void place(std::size_t r, std::size_t c, Value v) {
    std::vector<Row>& rows = out_.rows;
    if (r > rows.size()) {
      if (r > kMaxRows) too_large("工作表超过" + std::to_string(kMaxRows) + "行");
      check_cells(r, width_);
      rows.resize(r);
    }
    if (c > width_) {
      check_cells(rows.size(), c);
      width_ = c;
    }
    Row& row = rows[r - 1];
    if (c > row.size()) row.resize(c);
    row[c - 1] = std::move(v);
  }

  static void check_cells(std::size_t rows, std::size_t width) {
    if (rows * width > kMaxCells) too_large("工作表超过" + std::to_string(kMaxCells) + "个单元格");
  }
  [[noreturn]] static void too_text() { too_large("单元格文字合计超过" + megabytes(kMaxTextBytes)); }

  Sheet& out_;
  const SharedStrings& shared_;
  const Styles& styles_;
  bool date1904_;

  long row_no_ = 0, col_no_ = 0, cell_row_ = 0;
  std::size_t width_ = 0;
  std::size_t cell_elements_ = 0;
  std::size_t text_bytes_ = 0;
  bool in_row_ = false, in_cell_ = false;
  std::string type_;
  unsigned style_ = 0;
  std::string v_, f_, is_;
  bool has_v_ = false, has_f_ = false, has_is_ = false;
  Tag part_ = Tag::other;
};

Sheet read(Archive& zip) {
  // The workbook part, as the package names it.
  std::string workbook_part = relationships(zip, "", {"officeDocument"}).of_type(0).value_or("xl/workbook.xml");
  Workbook wb;
  if (!read_part(zip, workbook_part, wb)) throw Error(kNotWorkbook);
  if (wb.active < 0 || wb.active >= static_cast<long long>(wb.sheets.size())) throw Error(kNoSheet);
  Workbook::SheetEntry entry = std::move(wb.sheets[static_cast<std::size_t>(wb.active)]);
  wb.sheets = {};

  Relationships rels = relationships(zip, workbook_part, {"sharedStrings", "styles"}, entry.rid);
  if (entry.rid.empty() || !rels.by_id()) throw Error(kNoSheet);

  Styles styles;
  if (rels.of_type(1)) read_part(zip, *rels.of_type(1), styles);
  SharedStrings shared;
  if (rels.of_type(0)) {
    shared.reserve(zip.declared_size(*rels.of_type(0)));
    read_part(zip, *rels.of_type(0), shared);
  }

  Sheet out;
  out.name = std::move(entry.name);
  SheetReader sheet(out, shared, styles, wb.date1904);
  if (!read_part(zip, *rels.by_id(), sheet) || !sheet.seen_data) throw Error(kNoSheet);
  sheet.finish();
  return out;
}

}  // namespace

Sheet read_active_sheet(const std::filesystem::path& file) {
  Archive zip(file);
  return read(zip);
}

Sheet read_active_sheet_from_memory(std::string_view bytes) {
  Archive zip(bytes);
  return read(zip);
}

std::string to_text(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "TRUE" : "FALSE";
  double d = std::get<double>(v);
  char buf[64];
  if (!std::isfinite(d)) {
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, p);
  }
  if (d == std::floor(d) && std::fabs(d) < 1e15) {
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(d));
    return std::string(buf, p);
  }
  // A spreadsheet keeps 15 significant digits: 0.1 + 0.2 shows as 0.3.
  std::snprintf(buf, sizeof buf, "%.15g", d);
  double shown = std::strtod(buf, nullptr);
  const double a = std::fabs(shown);
  auto fmt = a >= 1e-5 && a < 1e16 ? std::chars_format::fixed : std::chars_format::scientific;
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, shown, fmt);
  return std::string(buf, p);
}

}  // namespace lq::xlsx
