#include "web/queries.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <limits>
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

Where customer_where(const TimeRange& range, const CustomerFilter& f) {
  Where w{"时间 >= ? AND 时间 <= ?", {range.start_text, range.end_text}};
  if (!f.platform.empty()) {
    w.sql += " AND 所在平台 = ?";
    w.values.push_back(f.platform);
  }
  if (f.scenario == kAnyScenario) {
    w.sql += " AND 情景监控结果 IS NOT NULL AND 情景监控结果 != ''";
  } else if (!f.scenario.empty()) {
    w.sql += " AND 情景监控结果 = ?";
    w.values.push_back(f.scenario);
  }
  if (!f.keyword.empty()) {
    w.sql += " AND instr(客户名字, ?) > 0";
    w.values.push_back(f.keyword);
  }
  return w;
}

void bind_all(Stmt& q, const std::vector<std::string>& values) {
  for (size_t i = 0; i < values.size(); ++i) q.bind(static_cast<int>(i + 1), values[i]);
}

}  // namespace

json customers(Db& db, const TimeRange& range, const CustomerFilter& f) {
  if (f.page_size < 1) throw BadRequest("page_size 必须是大于 0 的整数");
  const Where w = customer_where(range, f);

  // Skip (page - 1) * page_size summaries; a page below 1 is the first page.
  std::int64_t offset = 0;
  if (f.page > 1) {
    offset = (f.page - 1) > std::numeric_limits<std::int64_t>::max() / f.page_size
                 ? std::numeric_limits<std::int64_t>::max()
                 : (f.page - 1) * f.page_size;
  }

  // With one max() aggregate SQLite takes the bare column 所在平台 from the
  // row that holds the latest time.
  Stmt q = db.prepare(
      "SELECT 客户名字, 所在平台, MAX(时间) AS 最近回复时间, "
      "AVG(本次回复所用时间) AS 平均回复耗时, GROUP_CONCAT(DISTINCT 情景监控结果) AS 情景监控结果 "
      "FROM chatlog WHERE " + w.sql +
      " GROUP BY 客户名字 ORDER BY 最近回复时间 DESC, 客户名字 LIMIT ? OFFSET ?");
  bind_all(q, w.values);
  q.bind(static_cast<int>(w.values.size() + 1), f.page_size);
  q.bind(static_cast<int>(w.values.size() + 2), offset);
  json list = json::array();
  while (q.step()) list.push_back(row_object(q));

  Stmt c = db.prepare("SELECT COUNT(DISTINCT 客户名字) FROM chatlog WHERE " + w.sql);
  bind_all(c, w.values);
  c.step();
  const std::int64_t total = c.integer(0);

  return json{{"customers", std::move(list)},
              {"pagination",
               {{"total", total},
                {"page", f.page},
                {"pageSize", f.page_size},
                {"totalPages", (total + f.page_size - 1) / f.page_size}}}};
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

json platforms(Db& db) {
  Stmt q = db.prepare("SELECT DISTINCT 所在平台 FROM chatlog");
  json list = json::array();
  while (q.step()) list.push_back(column_value(q, 0));
  return list;
}

json scenarios(Db& db) {
  Stmt q = db.prepare(
      "SELECT DISTINCT 情景监控结果 FROM chatlog WHERE 情景监控结果 IS NOT NULL AND 情景监控结果 != ''");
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

json statistics(Db& db, const TimeRange& range, bool hourly) {
  const LocalSeconds step = hourly ? kHour : kDay;
  const std::int64_t periods = range.end >= range.start ? (range.end - range.start) / step + 1 : 0;
  if (periods > kMaxPeriods) throw BadRequest("时间范围过大，请缩小范围或按天查看");
  auto key_of = hourly ? format_hour : format_day;

  // Totals.
  json basic;
  {
    Stmt q = db.prepare("SELECT COUNT(*), AVG(本次回复所用时间) FROM chatlog WHERE 时间 >= ?1 AND 时间 <= ?2");
    q.bind(1, range.start_text).bind(2, range.end_text);
    q.step();
    basic["消息总量"] = q.integer(0);
    basic["平均耗时"] = q.is_null(1) ? json(nullptr) : json(q.real(1));
  }

  // Records per customer: the customer count, the message-count bands and
  // the top ten.
  std::vector<std::pair<std::string, std::int64_t>> per_customer;
  {
    Stmt q = db.prepare(
        "SELECT 客户名字, COUNT(*) FROM chatlog WHERE 时间 >= ?1 AND 时间 <= ?2 GROUP BY 客户名字");
    q.bind(1, range.start_text).bind(2, range.end_text);
    while (q.step()) per_customer.emplace_back(q.text(0), q.integer(1));
  }
  basic["客户数量"] = static_cast<std::int64_t>(per_customer.size());

  std::array<std::int64_t, kCountBands.size()> customers_in_band{};
  for (const auto& [name, n] : per_customer) ++customers_in_band[count_band(n)];
  json message_distribution = json::array();
  for (size_t b = 0; b < kCountBands.size(); ++b) {
    if (customers_in_band[b] > 0)
      message_distribution.push_back({{"消息量区间", kCountBands[b]}, {"客户数量", customers_in_band[b]}});
  }

  // Most messages first; equal counts by name.
  std::stable_sort(per_customer.begin(), per_customer.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  json top = json::array();
  for (size_t i = 0; i < per_customer.size() && i < 10; ++i)
    top.push_back({{"客户名字", per_customer[i].first}, {"消息数量", per_customer[i].second}});

  // Records and average reply time per period key; a time text SQLite cannot
  // read gives no key and counts in no period.
  struct PeriodFigures {
    std::int64_t count;
    double avg;
  };
  std::unordered_map<std::string, PeriodFigures> by_key;
  {
    Stmt q = db.prepare(
        std::string("SELECT strftime('") + (hourly ? "%Y-%m-%d %H" : "%Y-%m-%d") +
        "', 时间) AS k, COUNT(*), AVG(本次回复所用时间) FROM chatlog "
        "WHERE 时间 >= ?1 AND 时间 <= ?2 AND k IS NOT NULL GROUP BY k");
    q.bind(1, range.start_text).bind(2, range.end_text);
    while (q.step()) by_key[q.text(0)] = {q.integer(1), q.real(2)};
  }

  std::vector<std::string> keys;
  std::vector<const PeriodFigures*> figures;
  keys.reserve(static_cast<size_t>(periods));
  for (LocalSeconds t = range.start; t <= range.end; t += step) {
    keys.push_back(key_of(t));
    auto it = by_key.find(keys.back());
    figures.push_back(it == by_key.end() ? nullptr : &it->second);
  }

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
    double value;
    if (figures[i]) {
      value = figures[i]->avg;
    } else if (prev[i] >= 0 && next[i] >= 0) {
      value = (figures[prev[i]]->avg + figures[next[i]]->avg) / 2;
    } else if (prev[i] >= 0) {
      value = figures[prev[i]]->avg;
    } else if (next[i] >= 0) {
      value = figures[next[i]]->avg;
    } else {
      value = 0.0;
    }
    avg_time_by_time.push_back({{"时间段", keys[i]}, {"平均耗时", value}});
  }

  // Reply-time bands, each up to and including its bound.
  std::array<std::int64_t, kReplyBands.size()> in_band{};
  {
    Stmt q = db.prepare(
        "SELECT CASE WHEN 本次回复所用时间 <= 10 THEN 0 WHEN 本次回复所用时间 <= 15 THEN 1 "
        "WHEN 本次回复所用时间 <= 20 THEN 2 WHEN 本次回复所用时间 <= 25 THEN 3 "
        "WHEN 本次回复所用时间 <= 30 THEN 4 ELSE 5 END AS band, COUNT(*) "
        "FROM chatlog WHERE 时间 >= ?1 AND 时间 <= ?2 GROUP BY band");
    q.bind(1, range.start_text).bind(2, range.end_text);
    while (q.step()) in_band[static_cast<size_t>(q.integer(0))] = q.integer(1);
  }
  json time_distribution = json::array();
  for (size_t b = 0; b < kReplyBands.size(); ++b) {
    if (in_band[b] > 0) time_distribution.push_back({{"耗时区间", kReplyBands[b]}, {"数量", in_band[b]}});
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
