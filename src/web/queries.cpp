#include "web/queries.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lq::web::detail {

using lq::utils::Db;
using lq::utils::Stmt;
using nlohmann::json;

namespace {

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

void bind_all(Stmt& q, const std::vector<std::string>& values) {
  for (size_t i = 0; i < values.size(); ++i) q.bind(static_cast<int>(i + 1), values[i]);
}

}  // namespace

namespace {

// Hash lookups by string_view into maps keyed by std::string.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view v) const noexcept { return std::hash<std::string_view>{}(v); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// Customer names to per-customer figures: open addressing in one flat array,
// names of up to 16 bytes kept in the slot itself, so a lookup usually costs
// one memory access. The range scans look up every record's customer; a
// node-based map spends most of that time waiting for memory.
template <class V>
class NameTable {
 public:
  V& operator[](std::string_view name) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    const std::uint64_t h = std::hash<std::string_view>{}(name);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (!s.used) {
        s.used = true;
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

  size_t size() const { return used_; }

  template <class F>
  void for_each(F&& f) const {
    for (const Slot& s : slots_)
      if (s.used) f(key(s), s.value);
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t offset = 0;
    std::uint32_t len = 0;
    bool used = false;
    char inline_name[16];
    V value{};
  };

  std::string_view key(const Slot& s) const {
    return s.len <= sizeof s.inline_name ? std::string_view(s.inline_name, s.len)
                                         : std::string_view(arena_.data() + s.offset, s.len);
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (Slot& s : old) {
      if (!s.used) continue;
      size_t i = s.hash & mask_;
      while (slots_[i].used) i = (i + 1) & mask_;
      slots_[i] = std::move(s);
    }
  }

  std::vector<Slot> slots_;
  std::string arena_;
  size_t used_ = 0;
  size_t mask_ = 0;
};

}  // namespace

namespace {

// The smallest whole number not below total / page_size (page_size not 0).
std::int64_t total_pages(std::int64_t total, std::int64_t page_size) {
  if (total == 0) return 0;
  if (page_size > 0) return (total - 1) / page_size + 1;
  return -(total / -page_size);
}

}  // namespace

json customers(Db& db, const TimeRange& range, const CustomerFilter& f) {
  if (f.page_size == 0) throw BadRequest("page_size 不能为 0");
  // A negative page size means no upper bound (and no skipping).
  const bool unbounded = f.page_size < 0;
  const Where w = customer_where(range, f);

  // One pass over the records, newest first (through the time index), meets
  // every customer of the range; the order of first meeting is the order of
  // their newest records. Only the requested page's customers are then
  // summed up, each through its own records. A month of a busy shop stays
  // quick this way.
  Stmt q = db.prepare("SELECT 客户名字 FROM chatlog WHERE " + w.sql + " ORDER BY 时间 DESC");
  bind_all(q, w.values);
  // Skip (page - 1) * page_size customers; a page below 1 is the first page.
  const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t first = f.page <= 1 || unbounded ? 0
                             : (f.page - 1) > kMax / f.page_size ? kMax
                                                                 : (f.page - 1) * f.page_size;
  NameTable<char> seen;
  std::int64_t total = 0;
  std::vector<std::string> page_names;
  while (q.step()) {
    const std::string_view name = q.text_view(0);
    char& met = seen[name];
    if (met) continue;
    met = 1;
    if (total >= first && (unbounded || total - first < f.page_size)) page_names.emplace_back(name);
    ++total;
  }

  // The page's customers: newest time and its platform, average reply time,
  // and the distinct scenario results in time order (the empty text is one
  // of them, null is none), over the same counted records.
  const Where w1 = customer_where(range, f, true);
  Stmt one = db.prepare("SELECT 时间, 所在平台, 情景监控结果, 本次回复所用时间 FROM chatlog WHERE " + w1.sql +
                        " ORDER BY 时间");
  json list = json::array();
  for (const std::string& name : page_names) {
    one.reset();
    bind_all(one, w1.values);
    one.bind(static_cast<int>(w1.values.size() + 1), name);
    std::string latest, platform;
    std::vector<std::string> results;
    bool any_result = false;
    double sum = 0;
    std::int64_t n = 0;
    while (one.step()) {
      latest = one.text(0);
      platform = one.text(1);
      sum += one.real(3);
      ++n;
      if (one.is_null(2)) continue;
      any_result = true;
      const std::string_view r = one.text_view(2);
      if (std::find(results.begin(), results.end(), r) == results.end()) results.emplace_back(r);
    }
    json scenario = nullptr;
    if (any_result) {
      std::string joined;
      for (size_t k = 0; k < results.size(); ++k) joined += (k ? "," : "") + results[k];
      scenario = joined;
    }
    list.push_back({{"客户名字", name},
                    {"所在平台", platform},
                    {"最近回复时间", latest},
                    {"平均回复耗时", n ? sum / static_cast<double>(n) : 0.0},
                    {"情景监控结果", scenario}});
  }

  return json{{"customers", std::move(list)},
              {"pagination",
               {{"total", total},
                {"page", f.page},
                {"pageSize", f.page_size},
                {"totalPages", total_pages(total, f.page_size)}}}};
}

json chat_history(Db& db, const std::string& customer_name) {
  Stmt q = db.prepare(
      "SELECT id, 时间, 客户问题, ai回复, 本次回复所用时间 AS 耗时, 参考的知识, 所在平台, 情景监控结果 "
      "FROM chatlog WHERE 客户名字 = ?1 ORDER BY 时间, id");
  q.bind(1, customer_name);
  json list = json::array();
  while (q.step()) list.push_back(row_object(q));
  return list;
}

// The distinct values step through the column's index from one value to the
// next, instead of reading every record.
json platforms(Db& db) {
  Stmt q = db.prepare(
      "WITH RECURSIVE v(x) AS (SELECT MIN(所在平台) FROM chatlog "
      "UNION ALL SELECT (SELECT MIN(所在平台) FROM chatlog WHERE 所在平台 > v.x) FROM v WHERE v.x IS NOT NULL) "
      "SELECT x FROM v WHERE x IS NOT NULL");
  json list = json::array();
  while (q.step()) list.push_back(column_value(q, 0));
  return list;
}

json scenarios(Db& db) {
  Stmt q = db.prepare(
      "WITH RECURSIVE v(x) AS (SELECT MIN(情景监控结果) FROM chatlog WHERE 情景监控结果 > '' "
      "UNION ALL SELECT (SELECT MIN(情景监控结果) FROM chatlog WHERE 情景监控结果 > v.x) FROM v WHERE v.x IS NOT NULL) "
      "SELECT x FROM v WHERE x IS NOT NULL");
  json list = json::array();
  while (q.step()) list.push_back(column_value(q, 0));
  return list;
}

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

}  // namespace

namespace {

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

size_t reply_band(double seconds) {
  if (seconds <= 10) return 0;
  if (seconds <= 15) return 1;
  if (seconds <= 20) return 2;
  if (seconds <= 25) return 3;
  if (seconds <= 30) return 4;
  return 5;
}

}  // namespace

json statistics(Db& db, const TimeRange& range, bool hourly) {
  const LocalSeconds step = hourly ? kHour : kDay;
  const std::int64_t periods = range.end >= range.start ? (range.end - range.start) / step + 1 : 0;
  if (periods > kMaxPeriods) throw BadRequest("时间范围过大，请缩小范围或按天查看");
  auto key_of = hourly ? format_hour : format_day;

  // One pass over the records of the range gives every figure.
  struct PeriodFigures {
    std::int64_t count = 0;
    double sum = 0;
  };
  TextMap<PeriodFigures> by_key;
  NameTable<std::int64_t> per_name;
  std::array<std::int64_t, kReplyBands.size()> in_reply_band{};
  std::int64_t records = 0;
  double total_seconds = 0;
  {
    PeriodKeys key(db, hourly);
    PeriodFigures* current = nullptr;
    std::string current_key;
    Stmt q = db.prepare(
        "SELECT 客户名字, 时间, 本次回复所用时间 FROM chatlog WHERE 时间 >= ?1 AND 时间 <= ?2");
    q.bind(1, range.start_text).bind(2, range.end_text);
    while (q.step()) {
      const double seconds = q.real(2);
      ++records;
      total_seconds += seconds;
      ++in_reply_band[reply_band(seconds)];
      ++per_name[q.text_view(0)];
      if (auto k = key(q.text_view(1))) {
        // Records come in time order: most share the previous one's period.
        if (!current || *k != current_key) {
          auto p = by_key.find(*k);
          if (p == by_key.end()) p = by_key.emplace(std::string(*k), PeriodFigures{}).first;
          current = &p->second;
          current_key.assign(*k);
        }
        ++current->count;
        current->sum += seconds;
      }
    }
  }

  json basic;
  basic["客户数量"] = static_cast<std::int64_t>(per_name.size());
  basic["消息总量"] = records;
  basic["平均耗时"] = records ? json(total_seconds / static_cast<double>(records)) : json(nullptr);

  // Customers per message-count band, in band order.
  std::array<std::int64_t, kCountBands.size()> customers_in_band{};
  per_name.for_each([&](std::string_view, std::int64_t n) { ++customers_in_band[count_band(n)]; });
  json message_distribution = json::array();
  for (size_t b = 0; b < kCountBands.size(); ++b) {
    if (customers_in_band[b] > 0)
      message_distribution.push_back({{"消息量区间", kCountBands[b]}, {"客户数量", customers_in_band[b]}});
  }

  // The ten customers with the most records; equal counts by name.
  std::vector<std::pair<std::string_view, std::int64_t>> ranked;
  ranked.reserve(per_name.size());
  per_name.for_each([&](std::string_view name, std::int64_t n) { ranked.emplace_back(name, n); });
  const size_t top_n = std::min<size_t>(10, ranked.size());
  std::partial_sort(ranked.begin(), ranked.begin() + top_n, ranked.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  json top = json::array();
  for (size_t i = 0; i < top_n; ++i) top.push_back({{"客户名字", ranked[i].first}, {"消息数量", ranked[i].second}});

  // The periods from the start to the end, with their figures.
  std::vector<std::string> keys;
  std::vector<const PeriodFigures*> figures;
  keys.reserve(static_cast<size_t>(periods));
  for (LocalSeconds t = range.start; t <= range.end; t += step) {
    keys.push_back(key_of(t));
    auto it = by_key.find(keys.back());
    figures.push_back(it == by_key.end() ? nullptr : &it->second);
  }
  auto average = [&](size_t i) { return figures[i]->sum / static_cast<double>(figures[i]->count); };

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

  json messages_by_time = json::array();
  json avg_time_by_time = json::array();
  for (size_t i = 0; i < n; ++i) {
    messages_by_time.push_back({{"时间段", keys[i]}, {"消息数量", figures[i] ? figures[i]->count : 0}});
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
    avg_time_by_time.push_back({{"时间段", keys[i]}, {"平均耗时", value}});
  }

  // Reply-time bands, each up to and including its bound, in band order.
  json time_distribution = json::array();
  for (size_t b = 0; b < kReplyBands.size(); ++b) {
    if (in_reply_band[b] > 0)
      time_distribution.push_back({{"耗时区间", kReplyBands[b]}, {"数量", in_reply_band[b]}});
  }

  return json{{"time_range", {{"start", range.start_text}, {"end", range.end_text}}},
              {"basic_stats", std::move(basic)},
              {"messages_by_time", std::move(messages_by_time)},
              {"avg_time_by_time", std::move(avg_time_by_time)},
              {"time_distribution", std::move(time_distribution)},
              {"customer_message_count", std::move(top)},
              {"message_distribution", std::move(message_distribution)}};
}

}  // namespace lq::web::detail
