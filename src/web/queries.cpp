#include "web/queries.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/chatlog_tools.h"

namespace lq::web::detail {

using lq::utils::Db;
using lq::utils::Stmt;
using nlohmann::json;

namespace {

// A reply's JSON text, written piece by piece as the dashboard's replies
// are: compact, object keys in sorted order, every non-ASCII character as a
// \u escape, bytes that are no UTF-8 as U+FFFD, numbers as nlohmann writes
// them.
class JsonText {
 public:
  JsonText() : ser_(nlohmann::detail::output_adapter<char, std::string>(out_), ' ', json::error_handler_t::replace) {}
  JsonText(const JsonText&) = delete;
  JsonText& operator=(const JsonText&) = delete;

  JsonText& raw(std::string_view s) {
    out_.append(s);
    return *this;
  }
  JsonText& value(const json& v) {
    ser_.dump(v, false, true, 0);
    return *this;
  }
  JsonText& integer(std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
    return *this;
  }
  JsonText& real(double v) {
    if (!std::isfinite(v)) return raw("null");
    char buf[64];
    char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, end);
    return *this;
  }
  void reserve(size_t bytes) { out_.reserve(bytes); }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  nlohmann::detail::serializer<json> ser_;
};

// A key as it stands in the reply, with its colon.
std::string key(const char* name) { return json(name).dump(-1, ' ', true) + ":"; }

json column_value(const Stmt& q, int i) {
  switch (q.type(i)) {
    case SQLITE_NULL:
      return nullptr;
    case SQLITE_INTEGER:
      return q.integer(i);
    case SQLITE_FLOAT:
      return q.real(i);
    default:
      return q.text(i);
  }
}

json row_object(const Stmt& q) {
  json o = json::object();
  for (int i = 0; i < q.columns(); ++i) o[q.column_name(i)] = column_value(q, i);
  return o;
}

// Every row of `q` as one object of a list.
std::string row_list(Stmt& q) {
  JsonText out;
  out.raw("[");
  for (bool first = true; q.step(); first = false) {
    if (!first) out.raw(",");
    out.value(row_object(q));
  }
  return out.raw("]").take();
}

// The first value of every row of `q` as a list.
std::string value_list(Stmt& q) {
  JsonText out;
  out.raw("[");
  for (bool first = true; q.step(); first = false) {
    if (!first) out.raw(",");
    out.value(column_value(q, 0));
  }
  return out.raw("]").take();
}

std::int64_t single_integer(Stmt q) {
  return q.step() ? q.integer(0) : 0;
}

// The smallest text above every text that begins with `prefix` (a plain
// ASCII time prefix of our own making).
std::string after_prefix(std::string prefix) {
  prefix.back() = static_cast<char>(prefix.back() + 1);
  return prefix;
}

// Hash lookups by string_view into maps keyed by std::string.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view v) const noexcept { return std::hash<std::string_view>{}(v); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// Customer names to per-customer figures: open addressing in one flat array
// of 32-byte slots, names of up to 16 bytes kept in the slot itself, so a
// lookup usually costs one memory access. The range scans look up every
// record's customer; a node-based map spends most of that time waiting for
// memory, and takes three times the room.
template <class V>
class NameTable {
 public:
  V& operator[](std::string_view name) {
    if ((used_ + 1) * 4 > slots_.size() * 3) grow();
    const std::uint32_t h = hash(name);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.len == kEmpty) {
        s.hash = h;
        s.len = static_cast<std::uint32_t>(name.size());
        if (name.size() <= sizeof s.inline_name) {
          std::memcpy(s.inline_name, name.data(), name.size());
        } else {
          s.offset = arena_.size();
          arena_.append(name);
        }
        ++used_;
        return s.value;
      }
      if (s.hash == h && key(s) == name) return s.value;
    }
  }

  const V* find(std::string_view name) const {
    if (slots_.empty()) return nullptr;
    const std::uint32_t h = hash(name);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.len == kEmpty) return nullptr;
      if (s.hash == h && key(s) == name) return &s.value;
    }
  }

  size_t size() const { return used_; }

  template <class F>
  void for_each(F&& f) const {
    for (const Slot& s : slots_)
      if (s.len != kEmpty) f(key(s), s.value);
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t len = kEmpty;
    union {
      char inline_name[16];
      std::uint64_t offset;
    };
    V value{};
  };

  static std::uint32_t hash(std::string_view name) {
    const std::uint64_t h = std::hash<std::string_view>{}(name);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  }

  std::string_view key(const Slot& s) const {
    return s.len <= sizeof s.inline_name ? std::string_view(s.inline_name, s.len)
                                         : std::string_view(arena_.data() + s.offset, s.len);
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (Slot& s : old) {
      if (s.len == kEmpty) continue;
      size_t i = s.hash & mask_;
      while (slots_[i].len != kEmpty) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::string arena_;
  size_t used_ = 0;
  size_t mask_ = 0;
};

// The average of reply times summed in whole milliseconds, in seconds.
double average_seconds(std::int64_t millis, std::int64_t count) {
  return static_cast<double>(millis) / static_cast<double>(count) / 1000.0;
}

// Records without a reply (a buyer given up, or left without an answer) are
// listed in the chat history but are no messages. They are few, and have
// indexes of their own, by time and by customer, which the planner takes
// for this condition: the figures of the records with a reply are those of
// all records less those of the records without one.
constexpr const char* kWithoutReply = "ai回复 = ''";

}  // namespace

// ------------------------------------------------------------ customers

namespace {

// The filter of the customer list: the SQL condition and its values in order.
struct Where {
  std::string sql;
  std::vector<std::string> values;
};

// for_one_customer: the filter of one customer's records, which the
// customer index serves best; the unary "+" keeps the planner from reading
// a whole platform or scenario instead.
Where customer_where(const TimeRange& range, const CustomerFilter& f, bool for_one_customer = false) {
  const std::string pin = for_one_customer ? "+" : "";
  Where w{"时间 >= ? AND 时间 <= ?", {range.start_text, range.end_text}};
  if (!f.platform.empty()) {
    w.sql += " AND " + pin + "所在平台 = ?";
    w.values.push_back(f.platform);
  }
  if (f.scenario == kAnyScenario) {
    // Nearly every record holds a result (most of them the empty text): the
    // time index is the way in.
    w.sql += " AND +情景监控结果 IS NOT NULL AND +情景监控结果 != ''";
  } else if (!f.scenario.empty()) {
    w.sql += " AND " + pin + "情景监控结果 = ?";
    w.values.push_back(f.scenario);
  }
  if (!f.keyword.empty()) {
    w.sql += " AND instr(客户名字, ?) > 0";
    w.values.push_back(f.keyword);
  }
  if (for_one_customer) {
    w.sql += " AND 客户名字 = ?";
  }
  return w;
}

void bind_all(Stmt& q, const std::vector<std::string>& values, int from = 1) {
  for (size_t i = 0; i < values.size(); ++i) q.bind(static_cast<int>(i) + from, values[i]);
}

// The smallest whole number not below total / page_size (page_size not 0).
std::int64_t total_pages(std::int64_t total, std::int64_t page_size) {
  if (total == 0) return 0;
  if (page_size > 0) return (total - 1) / page_size + 1;
  return -(total / -page_size);
}

// The page's customers in order, and how many customers the filter counts.
struct CustomerPage {
  std::vector<std::string> names;
  std::int64_t total = 0;
};

// The customers a page skips: (page - 1) * page_size; a page below 1 is the
// first page, and a negative page size means no upper bound (and no skip).
std::int64_t skipped(const CustomerFilter& f) {
  const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (f.page <= 1 || f.page_size < 0) return 0;
  return (f.page - 1) > kMax / f.page_size ? kMax : (f.page - 1) * f.page_size;
}

bool on_page(const CustomerFilter& f, std::int64_t position) {
  const std::int64_t first = skipped(f);
  return position >= first && (f.page_size < 0 || position - first < f.page_size);
}

// From the records: one pass over the records of the range, newest first
// (through the time index), meets every customer; the order of first
// meeting is the order of their newest records.
CustomerPage page_from_records(Db& db, const TimeRange& range, const CustomerFilter& f) {
  const Where w = customer_where(range, f);
  Stmt q = db.prepare("SELECT 客户名字 FROM chatlog WHERE " + w.sql + " ORDER BY 时间 DESC");
  bind_all(q, w.values);
  NameTable<char> seen;
  CustomerPage page;
  while (q.step()) {
    const std::string_view name = q.text_view(0);
    char& met = seen[name];
    if (met) continue;
    met = 1;
    if (on_page(f, page.total)) page.names.emplace_back(name);
    ++page.total;
  }
  return page;
}

// Where the summaries hold the newest record of each customer under the
// filter: the table, its key condition and values, the column of the newest
// time, and the filter of one customer's records.
struct Newest {
  std::string table, where, column, records;
  std::vector<std::string> values, record_values;
};

std::optional<Newest> newest_for(const CustomerFilter& f) {
  const bool any = f.scenario == kAnyScenario;
  if (!f.platform.empty() && !f.scenario.empty()) return std::nullopt;
  Newest n;
  if (!f.platform.empty()) {
    n = {"chatlog_platform_customers", "platform = ?", "last", " AND +所在平台 = ?", {f.platform}, {f.platform}};
  } else if (any) {
    n = {"chatlog_customers", "scenario_last IS NOT NULL", "scenario_last",
         " AND +情景监控结果 IS NOT NULL AND +情景监控结果 != ''", {}, {}};
  } else if (!f.scenario.empty()) {
    n = {"chatlog_scenario_customers", "scenario = ?", "last", " AND +情景监控结果 = ?", {f.scenario}, {f.scenario}};
  } else {
    n = {"chatlog_customers", "1", "last", "", {}, {}};
  }
  if (!f.keyword.empty()) {
    n.where += " AND instr(name, ?) > 0";
    n.values.push_back(f.keyword);
  }
  return n;
}

// From the summaries: the customers whose newest record (under the filter)
// lies in the range, in the order of that record, plus the few whose newest
// record lies after the range, each placed by its newest record within it.
std::optional<CustomerPage> page_from_summaries(Db& db, const TimeRange& range, const CustomerFilter& f) {
  auto n = newest_for(f);
  if (!n) return std::nullopt;
  const std::string from = " FROM " + n->table + " WHERE " + n->where + " AND " + n->column;
  const int after_values = static_cast<int>(n->values.size()) + 1;

  Stmt late_count = db.prepare("SELECT count(*)" + from + " > ?");
  bind_all(late_count, n->values);
  late_count.bind(after_values, range.end_text);
  if (single_integer(std::move(late_count)) > kMaxLateCustomers) return std::nullopt;

  // Those customers by their newest record within the range, newest first.
  std::vector<std::pair<std::string, std::string>> late;  // time, name
  {
    Stmt names = db.prepare("SELECT name" + from + " > ?");
    bind_all(names, n->values);
    names.bind(after_values, range.end_text);
    Stmt newest = db.prepare("SELECT max(时间) FROM chatlog WHERE 客户名字 = ?1 AND 时间 <= ?2" + n->records);
    while (names.step()) {
      newest.reset();
      newest.bind(1, names.text(0)).bind(2, range.end_text);
      bind_all(newest, n->record_values, 3);
      if (newest.step() && !newest.is_null(0) && newest.text_view(0) >= range.start_text)
        late.emplace_back(newest.text(0), names.text(0));
    }
    std::sort(late.begin(), late.end(), std::greater<>());
  }

  CustomerPage page;
  Stmt in_range = db.prepare("SELECT count(*)" + from + " BETWEEN ? AND ?");
  bind_all(in_range, n->values);
  in_range.bind(after_values, range.start_text).bind(after_values + 1, range.end_text);
  page.total = single_integer(std::move(in_range)) + static_cast<std::int64_t>(late.size());

  const std::string ordered = "SELECT name, " + n->column + from + " BETWEEN ? AND ? ORDER BY " + n->column +
                              " DESC, name DESC LIMIT ? OFFSET ?";
  Stmt q = db.prepare(ordered);
  bind_all(q, n->values);
  q.bind(after_values, range.start_text).bind(after_values + 1, range.end_text);
  if (late.empty()) {
    // The page straight from the index.
    q.bind(after_values + 2, f.page_size < 0 ? std::int64_t{-1} : f.page_size).bind(after_values + 3, skipped(f));
    while (q.step()) page.names.push_back(q.text(0));
    return page;
  }
  // Both lists merged, newest first, up to the end of the page.
  q.bind(after_values + 2, std::int64_t{-1}).bind(after_values + 3, std::int64_t{0});
  size_t next_late = 0;
  bool row = q.step();
  for (std::int64_t position = 0; row || next_late < late.size(); ++position) {
    if (f.page_size >= 0 && position >= skipped(f) + f.page_size) break;
    const bool take_row =
        row && (next_late == late.size() ||
                std::make_pair(q.text(1), q.text(0)) > std::make_pair(late[next_late].first, late[next_late].second));
    std::string name;
    if (take_row) {
      name = q.text(0);
      row = q.step();
    } else {
      name = late[next_late++].second;
    }
    if (on_page(f, position)) page.names.push_back(std::move(name));
  }
  return page;
}

}  // namespace

std::string customers(Db& db, const TimeRange& range, const CustomerFilter& f, Plan plan) {
  if (f.page_size == 0) throw BadRequest("page_size 不能为 0");
  // The record filter of one customer, prepared first: it also fails the
  // request when the record table is missing.
  const Where w1 = customer_where(range, f, true);
  Stmt one = db.prepare("SELECT 时间, 所在平台, 情景监控结果, 本次回复所用时间 FROM chatlog WHERE " + w1.sql +
                        " ORDER BY 时间");
  Stmt one_without_reply =
      db.prepare("SELECT 本次回复所用时间 FROM chatlog WHERE " + std::string(kWithoutReply) + " AND " + w1.sql);

  std::optional<CustomerPage> page;
  if (plan != Plan::records && lq::utils::chatlog_summaries_ready(db)) page = page_from_summaries(db, range, f);
  if (!page) page = page_from_records(db, range, f);

  // The page's customers: newest time and its platform, average reply time
  // (of the records with a reply; null when none has one), and the distinct
  // scenario results in time order (the empty text is one of them, null is
  // none), over the same counted records.
  JsonText out;
  out.raw("{").raw(key("customers")).raw("[");
  for (size_t i = 0; i < page->names.size(); ++i) {
    const std::string& name = page->names[i];
    one.reset();
    bind_all(one, w1.values);
    one.bind(static_cast<int>(w1.values.size() + 1), name);
    std::string latest, platform;
    std::vector<std::string> results;
    bool any_result = false;
    std::int64_t ms = 0, replies = 0;
    while (one.step()) {
      latest = one.text(0);
      platform = one.text(1);
      ms += lq::utils::reply_millis(one.real(3));
      ++replies;
      if (one.is_null(2)) continue;
      any_result = true;
      const std::string_view r = one.text_view(2);
      if (std::find(results.begin(), results.end(), r) == results.end()) results.emplace_back(r);
    }
    one_without_reply.reset();
    bind_all(one_without_reply, w1.values);
    one_without_reply.bind(static_cast<int>(w1.values.size() + 1), name);
    while (one_without_reply.step()) {
      ms -= lq::utils::reply_millis(one_without_reply.real(0));
      --replies;
    }
    json scenario = nullptr;
    if (any_result) {
      std::string joined;
      for (size_t k = 0; k < results.size(); ++k) joined += (k ? "," : "") + results[k];
      scenario = joined;
    }
    if (i) out.raw(",");
    out.value({{"客户名字", name},
               {"所在平台", platform},
               {"最近回复时间", latest},
               {"平均回复耗时", replies ? json(average_seconds(ms, replies)) : json(nullptr)},
               {"情景监控结果", scenario}});
  }
  out.raw("],").raw(key("pagination"));
  out.value({{"total", page->total},
             {"page", f.page},
             {"pageSize", f.page_size},
             {"totalPages", total_pages(page->total, f.page_size)}});
  return out.raw("}").take();
}

std::string chat_history(Db& db, const std::string& customer_name) {
  Stmt q = db.prepare(
      "SELECT id, 时间, 客户问题, ai回复, 本次回复所用时间 AS 耗时, 参考的知识, 所在平台, 情景监控结果 "
      "FROM chatlog WHERE 客户名字 = ?1 ORDER BY 时间, id");
  q.bind(1, customer_name);
  return row_list(q);
}

// The distinct values step through the column's index from one value to the
// next, instead of reading every record.
std::string platforms(Db& db) {
  Stmt q = db.prepare(
      "WITH RECURSIVE v(x) AS (SELECT MIN(所在平台) FROM chatlog "
      "UNION ALL SELECT (SELECT MIN(所在平台) FROM chatlog WHERE 所在平台 > v.x) FROM v WHERE v.x IS NOT NULL) "
      "SELECT x FROM v WHERE x IS NOT NULL");
  return value_list(q);
}

std::string scenarios(Db& db) {
  Stmt q = db.prepare(
      "WITH RECURSIVE v(x) AS (SELECT MIN(情景监控结果) FROM chatlog WHERE 情景监控结果 > '' "
      "UNION ALL SELECT (SELECT MIN(情景监控结果) FROM chatlog WHERE 情景监控结果 > v.x) FROM v WHERE v.x IS NOT NULL) "
      "SELECT x FROM v WHERE x IS NOT NULL");
  return value_list(q);
}

// ------------------------------------------------------------ statistics

namespace {

constexpr std::array<const char*, 6> kReplyBands = {"0-10s", "10-15s", "15-20s", "20-25s", "25-30s", "30s+"};
constexpr std::array<const char*, 7> kCountBands = {"1-5条",   "5-10条",  "10-15条", "15-20条",
                                                    "20-25条", "25-30条", "30条以上"};

size_t count_band(std::int64_t n) {
  if (n <= 5) return 0;
  if (n <= 10) return 1;
  if (n <= 15) return 2;
  if (n <= 20) return 3;
  if (n <= 25) return 4;
  if (n <= 30) return 5;
  return 6;
}

size_t reply_band(double seconds) {
  if (seconds <= 10) return 0;
  if (seconds <= 15) return 1;
  if (seconds <= 20) return 2;
  if (seconds <= 25) return 3;
  if (seconds <= 30) return 4;
  return 5;
}

bool digits(std::string_view t, size_t at, size_t n) {
  for (size_t i = at; i < at + n; ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

int number(std::string_view t, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) v = v * 10 + (t[i] - '0');
  return v;
}

// Time texts in the stored form "YYYY-MM-DD HH:MM:SS" with plain values
// give their key by cutting; anything else is read by SQLite's own date
// functions, which may give no key at all.
class PeriodKeys {
 public:
  PeriodKeys(Db& db, bool hourly)
      : hourly_(hourly), fallback_(db.prepare("SELECT strftime(?1, ?2)")) {}

  std::optional<std::string_view> operator()(std::string_view t) {
    if (plain(t)) return t.substr(0, hourly_ ? 13 : 10);
    fallback_.reset();
    fallback_.bind(1, std::string(hourly_ ? "%Y-%m-%d %H" : "%Y-%m-%d")).bind(2, std::string(t));
    if (!fallback_.step() || fallback_.is_null(0)) return std::nullopt;
    odd_ = fallback_.text(0);
    return std::string_view(odd_);
  }

 private:
  static bool plain(std::string_view t) {
    if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':') return false;
    if (!digits(t, 0, 4) || !digits(t, 5, 2) || !digits(t, 8, 2) || !digits(t, 11, 2) || !digits(t, 14, 2) ||
        !digits(t, 17, 2))
      return false;
    const int y = number(t, 0, 4), m = number(t, 5, 2), d = number(t, 8, 2);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1) return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const int month_days = kDays[m - 1] + (m == 2 && leap ? 1 : 0);
    return d <= month_days && number(t, 11, 2) <= 23 && number(t, 14, 2) <= 59 && number(t, 17, 2) <= 59;
  }

  bool hourly_;
  Stmt fallback_;
  std::string odd_;
};

// The figures of the range's messages apart from their customers: totals,
// reply-time bands and the count and reply time of each period.
class RecordFigures {
 public:
  struct Period {
    std::int64_t count = 0;
    std::int64_t ms = 0;
  };

  RecordFigures(Db& db, bool hourly) : hourly_(hourly), keys_(db, hourly) {}

  // One message in (sign 1) or out again (-1): its time text and reply time.
  void add(std::string_view time, double seconds, int sign = 1) {
    const std::int64_t ms = lq::utils::reply_millis(seconds);
    records += sign;
    total_ms += sign * ms;
    in_band[reply_band(seconds)] += sign;
    if (auto k = keys_(time)) {
      Period& p = period(*k);
      p.count += sign;
      p.ms += sign * ms;
    }
  }
  // The messages of one hour of the summaries.
  void add_hour(std::string_view hour, std::int64_t n, std::int64_t ms, const std::array<std::int64_t, 6>& bands) {
    records += n;
    total_ms += ms;
    for (size_t b = 0; b < bands.size(); ++b) in_band[b] += bands[b];
    Period& p = period(hourly_ ? hour : hour.substr(0, 10));
    p.count += n;
    p.ms += ms;
  }
  // A period's figures; none when it has no messages.
  const Period* find(const std::string& k) const {
    auto it = by_key_.find(k);
    return it == by_key_.end() || it->second.count == 0 ? nullptr : &it->second;
  }

  std::int64_t records = 0;
  std::int64_t total_ms = 0;
  std::array<std::int64_t, kReplyBands.size()> in_band{};

 private:
  // Records come in time order: most share the previous one's period.
  Period& period(std::string_view k) {
    if (!current_ || k != current_key_) {
      auto p = by_key_.find(k);
      if (p == by_key_.end()) p = by_key_.emplace(std::string(k), Period{}).first;
      current_ = &p->second;
      current_key_.assign(k);
    }
    return *current_;
  }

  bool hourly_;
  PeriodKeys keys_;
  TextMap<Period> by_key_;
  Period* current_ = nullptr;
  std::string current_key_;
};

// The figures of the range's customers: how many, how many in each
// message-count band, and the ten with the most messages (equal counts by
// name).
class CustomerFigures {
 public:
  void add(std::string_view name, std::int64_t n) {
    ++customers;
    ++in_band[count_band(n)];
    auto better = [](std::int64_t an, std::string_view a, std::int64_t bn, std::string_view b) {
      return an != bn ? an > bn : a < b;
    };
    if (top.size() == 10 && !better(n, name, top.back().second, top.back().first)) return;
    auto at = std::find_if(top.begin(), top.end(), [&](const auto& t) { return better(n, name, t.second, t.first); });
    top.emplace(at, std::string(name), n);
    if (top.size() > 10) top.pop_back();
  }

  std::int64_t customers = 0;
  std::array<std::int64_t, kCountBands.size()> in_band{};
  std::vector<std::pair<std::string, std::int64_t>> top;
};

// The records that meet `condition` on 时间 (with the values ?1, ?2, ...),
// each handed to `each(name, time, seconds, 1)`, and then those of them
// without a reply once more with -1: every record is read through the time
// index alone, the few without a reply through their own.
template <class Each>
void each_message(Db& db, const std::string& condition, const std::vector<std::string>& values, Each each) {
  for (int sign : {1, -1}) {
    Stmt q = db.prepare("SELECT 客户名字, 时间, 本次回复所用时间 FROM chatlog WHERE " +
                        (sign > 0 ? "" : std::string(kWithoutReply) + " AND ") + condition);
    bind_all(q, values);
    while (q.step()) each(q.text_view(0), q.text_view(1), q.real(2), sign);
  }
}

// Every message of the range, one by one.
void from_records(Db& db, const TimeRange& range, RecordFigures& r, CustomerFigures& c) {
  NameTable<std::int64_t> per_name;
  each_message(
      db, "时间 >= ?1 AND 时间 <= ?2", {range.start_text, range.end_text},
      [&](std::string_view name, std::string_view time, double seconds, int sign) {
        r.add(time, seconds, sign);
        per_name[name] += sign;
      });
  per_name.for_each([&](std::string_view name, std::int64_t n) {
    if (n > 0) c.add(name, n);
  });
}

// The messages whose time text lies in [from, below) and not after the end.
void scan_records(Db& db, const std::string& from, const std::string& below, const std::string& end,
                  RecordFigures& r) {
  each_message(
      db, "时间 >= ?1 AND 时间 < ?2 AND 时间 <= ?3", {from, below, end},
      [&](std::string_view, std::string_view time, double seconds, int sign) { r.add(time, seconds, sign); });
}

// The messages of each customer whose time text is before `start` or after
// `end`.
void count_outside(Db& db, const std::string& start, const std::string& end, NameTable<std::int64_t>& per_name) {
  auto count = [&](std::string_view name, std::string_view, double, int sign) { per_name[name] += sign; };
  each_message(db, "时间 < ?1", {start}, count);
  each_message(db, "时间 > ?1", {end}, count);
}

// From the summaries, for a range that holds most of the messages (or any
// range of two hours or more with `always`): the whole hours inside the
// range from chatlog_hour_totals, its first and last hour (which it may
// hold only in part) and records of other time forms one by one; each
// customer's count in the range is its whole count of messages less its
// messages outside the range (before or after it, in part of an hour or
// with a time text of another form). False when reading the range's
// records costs less.
bool from_summaries(Db& db, const TimeRange& range, bool always, RecordFigures& r, CustomerFigures& c) {
  const std::string first_hour = range.start_text.substr(0, 13), last_hour = range.end_text.substr(0, 13);
  if (first_hour >= last_hour) return false;
  if (!always) {
    Stmt in = db.prepare("SELECT total(n) FROM chatlog_hour_totals WHERE hour >= ?1 AND hour <= ?2");
    in.bind(1, first_hour).bind(2, last_hour);
    const double inside = in.step() ? in.real(0) : 0;
    Stmt all = db.prepare("SELECT total(n) FROM chatlog_hour_totals");
    const double outside = (all.step() ? all.real(0) : 0) - inside;
    Stmt live = db.prepare("SELECT count(*) FROM chatlog_customers WHERE last >= ?1");
    live.bind(1, range.start_text);
    const double customers = static_cast<double>(single_integer(std::move(live)));
    if (inside <= outside + customers) return false;
  }

  const std::string inner_from = after_prefix(first_hour);
  scan_records(db, range.start_text, inner_from, range.end_text, r);
  Stmt hours = db.prepare(
      "SELECT hour, n, ms, b0, b1, b2, b3, b4, b5 FROM chatlog_hour_totals WHERE hour > ?1 AND hour < ?2 "
      "ORDER BY hour");
  hours.bind(1, first_hour).bind(2, last_hour);
  while (hours.step()) {
    std::array<std::int64_t, 6> bands;
    for (size_t b = 0; b < bands.size(); ++b) bands[b] = hours.integer(3 + static_cast<int>(b));
    r.add_hour(hours.text_view(0), hours.integer(1), hours.integer(2), bands);
  }
  // The few odd records first (CROSS JOIN keeps that order), not the
  // range's records looked up in their list.
  Stmt odd = db.prepare(
      "SELECT c.时间, c.本次回复所用时间 FROM chatlog_odd_times o CROSS JOIN chatlog c ON c.id = o.id "
      "WHERE c.时间 >= ?1 AND c.时间 < ?2 AND c.ai回复 IS NOT ''");
  odd.bind(1, inner_from).bind(2, last_hour);
  while (odd.step()) r.add(odd.text_view(0), odd.real(1));
  scan_records(db, last_hour, after_prefix(last_hour), range.end_text, r);

  NameTable<std::int64_t> out_of_range;
  count_outside(db, range.start_text, range.end_text, out_of_range);
  // Most customers qualify: the table read in its own order, not by its
  // index on the newest time with a lookup for each.
  Stmt names = db.prepare("SELECT name, answered FROM chatlog_customers WHERE +last >= ?1");
  names.bind(1, range.start_text);
  while (names.step()) {
    const std::string_view name = names.text_view(0);
    const std::int64_t* out = out_of_range.find(name);
    const std::int64_t n = names.integer(1) - (out ? *out : 0);
    if (n > 0) c.add(name, n);
  }
  return true;
}

// {"a":x,"b":y} with the two keys in sorted order.
std::string pair_object(const std::string& key_a, const std::string& a, const std::string& key_b,
                        const std::string& b) {
  return key_a < key_b ? "{" + key_a + a + "," + key_b + b + "}" : "{" + key_b + b + "," + key_a + a + "}";
}

}  // namespace

std::string statistics(Db& db, const TimeRange& range, bool hourly, Plan plan) {
  const LocalSeconds step = hourly ? kHour : kDay;
  const std::int64_t periods = range.end >= range.start ? (range.end - range.start) / step + 1 : 0;
  if (periods > kMaxPeriods) throw BadRequest("时间范围过大，请缩小范围或按天查看");
  auto key_of = hourly ? format_hour : format_day;

  RecordFigures records(db, hourly);
  CustomerFigures customers;
  const bool summarised = plan != Plan::records && lq::utils::chatlog_summaries_ready(db) &&
                          from_summaries(db, range, plan == Plan::summaries, records, customers);
  if (!summarised) from_records(db, range, records, customers);

  // The periods from the start to the end, with their figures.
  std::vector<std::string> keys;
  std::vector<const RecordFigures::Period*> figures;
  keys.reserve(static_cast<size_t>(periods));
  figures.reserve(static_cast<size_t>(periods));
  for (LocalSeconds t = range.start; t <= range.end; t += step) {
    keys.push_back(key_of(t));
    figures.push_back(records.find(keys.back()));
  }
  auto average = [&](size_t i) { return average_seconds(figures[i]->ms, figures[i]->count); };

  // A period without records takes the mean of the nearest periods with
  // records on both sides, or the one side's average, or 0.
  const size_t n = keys.size();
  std::vector<std::int64_t> prev(n, -1), next(n, -1);
  for (size_t i = 0, last = SIZE_MAX; i < n; ++i) {
    if (last != SIZE_MAX) prev[i] = static_cast<std::int64_t>(last);
    if (figures[i]) last = i;
  }
  for (size_t i = n, last = SIZE_MAX; i-- > 0;) {
    if (last != SIZE_MAX) next[i] = static_cast<std::int64_t>(last);
    if (figures[i]) last = i;
  }

  static const std::string kPeriod = key("时间段"), kCount = key("消息数量"), kAverage = key("平均耗时");
  JsonText out;
  // Both lists of periods at some 70 bytes an item, and the rest.
  out.reserve(n * 150 + 4096);
  out.raw("{").raw(key("avg_time_by_time")).raw("[");
  for (size_t i = 0; i < n; ++i) {
    double value = 0.0;
    if (figures[i]) {
      value = average(i);
    } else if (prev[i] >= 0 && next[i] >= 0) {
      value = (average(static_cast<size_t>(prev[i])) + average(static_cast<size_t>(next[i]))) / 2;
    } else if (prev[i] >= 0) {
      value = average(static_cast<size_t>(prev[i]));
    } else if (next[i] >= 0) {
      value = average(static_cast<size_t>(next[i]));
    }
    JsonText v;
    v.real(value);
    if (i) out.raw(",");
    out.raw(pair_object(kPeriod, "\"" + keys[i] + "\"", kAverage, v.take()));
  }

  json basic;
  basic["客户数量"] = customers.customers;
  basic["消息总量"] = records.records;
  basic["平均耗时"] = records.records ? json(average_seconds(records.total_ms, records.records)) : json(nullptr);
  out.raw("],").raw(key("basic_stats")).value(basic);

  json top = json::array();
  for (const auto& [name, count] : customers.top) top.push_back({{"客户名字", name}, {"消息数量", count}});
  out.raw(",").raw(key("customer_message_count")).value(top);

  // Customers per message-count band, in band order.
  json message_distribution = json::array();
  for (size_t b = 0; b < kCountBands.size(); ++b) {
    if (customers.in_band[b] > 0)
      message_distribution.push_back({{"消息量区间", kCountBands[b]}, {"客户数量", customers.in_band[b]}});
  }
  out.raw(",").raw(key("message_distribution")).value(message_distribution);

  out.raw(",").raw(key("messages_by_time")).raw("[");
  for (size_t i = 0; i < n; ++i) {
    if (i) out.raw(",");
    out.raw(pair_object(kPeriod, "\"" + keys[i] + "\"", kCount, std::to_string(figures[i] ? figures[i]->count : 0)));
  }
  out.raw("]");

  // Reply-time bands, each up to and including its bound, in band order.
  json time_distribution = json::array();
  for (size_t b = 0; b < kReplyBands.size(); ++b) {
    if (records.in_band[b] > 0)
      time_distribution.push_back({{"耗时区间", kReplyBands[b]}, {"数量", records.in_band[b]}});
  }
  out.raw(",").raw(key("time_distribution")).value(time_distribution);
  out.raw(",").raw(key("time_range")).value({{"start", range.start_text}, {"end", range.end_text}});
  return out.raw("}").take();
}

}  // namespace lq::web::detail
