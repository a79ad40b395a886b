// The dashboard's figures from the chat record's summaries against the same
// figures read from the records alone: equal, number for number, for every
// range, filter and page, also after records were written by several
// threads and connections, changed, deleted and replaced by hand (records
// without a reply among them), when the database comes from an earlier
// version, and when its summaries were found apart from its records at
// start.
#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "utils/chatlog_tools.h"
#include "utils/test_data_home.h"
#include "web/dashboard_fixture.h"
#include "web/queries.h"
#include "web/time_range.h"

namespace lq::testing {
namespace {

using lq::utils::Db;
using lq::web::detail::CustomerFilter;
using lq::web::detail::Plan;
using nlohmann::json;

// Equal JSON, numbers exactly (reply times are summed in whole
// milliseconds, whichever way they are added up).
::testing::AssertionResult same_json(const json& a, const json& b, const std::string& at = "") {
  if (a.is_number() && b.is_number()) {
    const double x = a.get<double>(), y = b.get<double>();
    if (x == y) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << at << ": " << x << " != " << y;
  }
  if (a.type() != b.type()) return ::testing::AssertionFailure() << at << ": " << a.dump() << " != " << b.dump();
  if (a.is_array()) {
    if (a.size() != b.size())
      return ::testing::AssertionFailure() << at << ": " << a.size() << " items != " << b.size() << " items";
    for (size_t i = 0; i < a.size(); ++i)
      if (auto r = same_json(a[i], b[i], at + "[" + std::to_string(i) + "]"); !r) return r;
    return ::testing::AssertionSuccess();
  }
  if (a.is_object()) {
    for (auto it = a.begin(); it != a.end(); ++it) {
      if (!b.contains(it.key())) return ::testing::AssertionFailure() << at << ": no " << it.key();
      if (auto r = same_json(it.value(), b[it.key()], at + "." + it.key()); !r) return r;
    }
    if (a.size() != b.size()) return ::testing::AssertionFailure() << at << ": other keys";
    return ::testing::AssertionSuccess();
  }
  if (a != b) return ::testing::AssertionFailure() << at << ": " << a.dump() << " != " << b.dump();
  return ::testing::AssertionSuccess();
}

// Now: 2025-03-10 14:35:12 local time.
lq::web::TimeRange range(const std::string& text) {
  return lq::web::time_range_rule(text, lq::web::to_local_seconds(fixed_now()));
}

// Some 60 days of records around now: regular and one-off customers on
// several platforms (one customer on two), scenarios now and then (null
// among them), a few times that are not in the stored form, and records
// stamped after now.
std::vector<Row> varied_records() {
  std::mt19937 rng(7);
  const char* platforms[] = {"千牛 店A", "京东 店B", "拼多多 店C"};
  const char* scenarios[] = {"", "", "", "", "退货退款", "命中关键词：差评"};
  std::vector<Row> rows;
  const lq::web::LocalSeconds now = lq::web::to_local_seconds(fixed_now());
  for (int i = 0; i < 2500; ++i) {
    Row r;
    const int c = static_cast<int>(std::pow(std::uniform_real_distribution<double>(0, 1)(rng), 2) * 300);
    r.name = "客户" + std::to_string(c);
    r.platform = platforms[c % 3];
    if (c == 5 && i % 2) r.platform = platforms[1];
    r.time = lq::web::format_datetime(now - 50 * 86400 + static_cast<long>(rng() % (52 * 86400)));
    r.seconds = std::uniform_real_distribution<double>(0.5, 45)(rng);
    if (i % 97 == 0) r.seconds = 10;
    if (i % 101 == 0) r.seconds = 30;
    const int s = static_cast<int>(rng() % 6);
    r.scenario = i % 53 == 0 ? std::optional<std::string>() : std::optional<std::string>(scenarios[s]);
    rows.push_back(r);
  }
  for (const char* odd : {"2025-03-01 xx", "2025-3-1 10:00:00", "2025-02-30 10:00:00", "2025-03-05T10:00:00",
                          "2025-03-09 14", "2025-03-10 24:00:00"})
    rows.push_back({.name = "客户odd", .time = odd, .seconds = 12});
  // Exactly on the edges of the 24-hour range, and a second past them.
  for (const char* t : {"2025-03-09 14:35:12", "2025-03-09 14:35:11", "2025-03-10 14:35:12", "2025-03-10 14:35:13"})
    rows.push_back({.name = "客户edge", .time = t, .seconds = 3});
  return rows;
}

const std::vector<std::string> kRanges = {"24h", "7d", "30d", "", "2025-03-01,2025-03-02", "2025-03-10,2025-03-10",
                                          "2025-01-01,2025-12-31", "2025-01-20,2025-03-12", "2025-03-11,2025-03-01",
                                          "2025-02-01,2025-03-05"};

std::vector<CustomerFilter> filters() {
  std::vector<CustomerFilter> out;
  for (const std::string platform : {"", "京东 店B"})
    for (const std::string scenario : {"", "退货退款", lq::web::detail::kAnyScenario})
      for (const std::string keyword : {"", "1"}) {
        CustomerFilter f;
        f.platform = platform;
        f.scenario = scenario;
        f.keyword = keyword;
        out.push_back(f);
      }
  return out;
}

// Every figure of both routes, asked both ways.
void expect_plans_agree(Db& db) {
  for (const auto& text : kRanges) {
    SCOPED_TRACE("time_range " + text);
    const auto r = range(text);
    for (bool hourly : {true, false}) {
      const json best = json::parse(lq::web::detail::statistics(db, r, hourly, Plan::best));
      const json records = json::parse(lq::web::detail::statistics(db, r, hourly, Plan::records));
      EXPECT_TRUE(same_json(best, records, hourly ? "statistics by hour" : "statistics by day"));
    }
    for (auto f : filters()) {
      for (auto [page, size] : std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 10}, {3, 7}, {0, 25}, {2, -1}, {40, 10}}) {
        f.page = page;
        f.page_size = size;
        SCOPED_TRACE("platform '" + f.platform + "' scenario '" + f.scenario + "' keyword '" + f.keyword + "' page " +
                     std::to_string(page) + " of " + std::to_string(size));
        const json best = json::parse(lq::web::detail::customers(db, r, f, Plan::best));
        const json records = json::parse(lq::web::detail::customers(db, r, f, Plan::records));
        EXPECT_TRUE(same_json(best, records, "customers"));
      }
    }
  }
}

class Summaries : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.make_data_dirs();
    lq::utils::create_chatlog_table();
  }
  TempDataHome home_;
};

// ------------------------------------------------------------ the records' own figures

// A range of hand-made times (start and end inclusive, as texts).
lq::web::TimeRange between(const std::string& start, const std::string& end) {
  auto seconds = [](const std::string& t) {
    std::tm tm{};
    strptime(t.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    return lq::web::LocalSeconds{timegm(&tm)};
  };
  return {seconds(start), seconds(end), start, end};
}

// The statistics reply computed from the records alone, as the dashboard
// defines it, without the dashboard's code: a message is a record in the
// range (by text) with a reply; period keys are SQLite's reading of the
// time; reply times count in whole milliseconds (SQLite's round()).
json statistics_of_the_records(Db& db, const lq::web::TimeRange& r, bool hourly) {
  auto q = db.prepare(
      "SELECT 客户名字, 时间, ai回复, CAST(本次回复所用时间 AS REAL), strftime(?1, 时间), "
      "CAST(round(CAST(本次回复所用时间 AS REAL) * 1000) AS INTEGER) FROM chatlog");
  q.bind(1, std::string(hourly ? "%Y-%m-%d %H" : "%Y-%m-%d"));
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> per_period;  // count, ms
  std::map<std::string, std::int64_t> per_name;
  std::int64_t messages = 0, ms = 0;
  std::array<std::int64_t, 6> reply_bands{};
  while (q.step()) {
    const std::string time = q.text(1);
    if (time < r.start_text || time > r.end_text || q.text(2).empty()) continue;
    const double seconds = q.real(3);
    ++messages;
    ms += q.integer(5);
    const int band = seconds <= 10 ? 0 : seconds <= 15 ? 1 : seconds <= 20 ? 2 : seconds <= 25 ? 3 : seconds <= 30 ? 4 : 5;
    ++reply_bands[static_cast<size_t>(band)];
    ++per_name[q.text(0)];
    if (!q.is_null(4)) {
      auto& p = per_period[q.text(4)];
      ++p.first;
      p.second += q.integer(5);
    }
  }
  auto average = [](std::int64_t millis, std::int64_t n) {
    return static_cast<double>(millis) / static_cast<double>(n) / 1000.0;
  };

  std::vector<std::string> keys;
  for (auto t = r.start; t <= r.end; t += hourly ? 3600 : 86400)
    keys.push_back(hourly ? lq::web::format_hour(t) : lq::web::format_day(t));
  std::vector<bool> has(keys.size());
  json by_time = json::array(), avg_by_time = json::array();
  for (size_t i = 0; i < keys.size(); ++i) {
    has[i] = per_period.count(keys[i]) > 0;
    by_time.push_back({{"时间段", keys[i]}, {"消息数量", has[i] ? per_period[keys[i]].first : 0}});
  }
  auto average_at = [&](size_t i) { return average(per_period[keys[i]].second, per_period[keys[i]].first); };
  for (size_t i = 0; i < keys.size(); ++i) {
    double value = 0.0;
    if (has[i]) {
      value = average_at(i);
    } else {
      // The nearest periods with messages before and after.
      std::ptrdiff_t p = static_cast<std::ptrdiff_t>(i) - 1;
      size_t n = i + 1;
      while (p >= 0 && !has[static_cast<size_t>(p)]) --p;
      while (n < keys.size() && !has[n]) ++n;
      if (p >= 0 && n < keys.size()) {
        value = (average_at(static_cast<size_t>(p)) + average_at(n)) / 2;
      } else if (p >= 0) {
        value = average_at(static_cast<size_t>(p));
      } else if (n < keys.size()) {
        value = average_at(n);
      }
    }
    avg_by_time.push_back({{"时间段", keys[i]}, {"平均耗时", value}});
  }

  const char* reply_labels[] = {"0-10s", "10-15s", "15-20s", "20-25s", "25-30s", "30s+"};
  json time_distribution = json::array();
  for (size_t b = 0; b < 6; ++b)
    if (reply_bands[b]) time_distribution.push_back({{"耗时区间", reply_labels[b]}, {"数量", reply_bands[b]}});

  std::vector<std::pair<std::string, std::int64_t>> ranked(per_name.begin(), per_name.end());
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  json top = json::array();
  for (size_t i = 0; i < ranked.size() && i < 10; ++i)
    top.push_back({{"客户名字", ranked[i].first}, {"消息数量", ranked[i].second}});

  const char* count_labels[] = {"1-5条", "5-10条", "10-15条", "15-20条", "20-25条", "25-30条", "30条以上"};
  std::array<std::int64_t, 7> count_bands{};
  for (const auto& [name, n] : per_name) ++count_bands[n <= 5 ? 0 : std::min<std::int64_t>(6, (n - 1) / 5)];
  json message_distribution = json::array();
  for (size_t b = 0; b < 7; ++b)
    if (count_bands[b]) message_distribution.push_back({{"消息量区间", count_labels[b]}, {"客户数量", count_bands[b]}});

  return {{"time_range", {{"start", r.start_text}, {"end", r.end_text}}},
          {"basic_stats",
           {{"客户数量", per_name.size()},
            {"消息总量", messages},
            {"平均耗时", messages ? json(average(ms, messages)) : json(nullptr)}}},
          {"messages_by_time", by_time},
          {"avg_time_by_time", avg_by_time},
          {"time_distribution", time_distribution},
          {"customer_message_count", top},
          {"message_distribution", message_distribution}};
}

// Where two replies differ, the first few differences.
::testing::AssertionResult same_reply(const json& want, const json& got) {
  if (want == got) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  const json patch = json::diff(want, got);
  for (size_t i = 0; i < patch.size() && i < 6; ++i) failure << patch[i].dump() << "\n";
  return failure;
}

// The window the generated times fall in, and whether texts of other forms
// may lie outside every range below.
struct Window {
  const char* name;
  std::string from, to;
  bool far_texts;
  std::vector<std::string> edges;  // times on the edges of ranges, and a second past them
  bool recursive_triggers;         // of the connection that writes
};

std::string random_time(std::mt19937& rng, const Window& w) {
  static const char* odd[] = {"2025/03/09 10:00:00",     "2025-3-9 10:00:00",   "2025-03-09T20:00:00", "2025-03-09 20",
                              "2025-03-09 20:00:00.250", "2025-03-09 20:61:00", "2025-03-10 03:00"};
  // Also texts that SQLite reads as a time of their own hour (24 o'clock,
  // the 30th of February).
  static const char* far[] = {"garbage", "", "1999-12-31 23:59:59", "2026/01/01 00:00:00", "2025-03-10 24:00:00",
                              "2025-02-30 10:00:00"};
  const unsigned pick = rng() % 100;
  if (pick < 8) return odd[rng() % std::size(odd)];
  if (pick < 11 && w.far_texts) return far[rng() % std::size(far)];
  if (pick < 15) return w.edges[rng() % w.edges.size()];
  const auto span = between(w.from, w.to);
  const auto t = span.start + static_cast<lq::web::LocalSeconds>(rng() % static_cast<unsigned>(span.end - span.start + 1));
  // Now and then a whole hour, or its last second.
  if (pick < 20) return lq::web::format_datetime(t - t % 3600);
  if (pick < 24) return lq::web::format_datetime(t - t % 3600 + 3599 > span.end ? t : t - t % 3600 + 3599);
  return lq::web::format_datetime(t);
}

double random_seconds(std::mt19937& rng) {
  static const double exact[] = {0, 10, 15, 30, 10.0005, 29.9995, 0.0004, 12.3456789, 30.1};
  if (rng() % 5 == 0) return exact[rng() % std::size(exact)];
  return std::round(std::uniform_real_distribution<double>(0, 45)(rng) * 1e4) / 1e4;
}

// Records written and rewritten at random through a connection of their own,
// as any program may: inserts (a fifth of them without a reply), INSERT OR
// REPLACE over an existing id or a new one, INSERT OR IGNORE, changes of
// every column the figures read (UPDATE OR REPLACE of an id, or the rowid,
// onto another record's too), deletions.
void write_at_random(Db& db, std::mt19937& rng, const Window& w, int operations) {
  const char* platforms[] = {"千牛 店A", "京东 店B", "拼多多 店C"};
  std::map<std::string, lq::utils::Stmt> prepared;
  auto stmt = [&](const std::string& sql) -> lq::utils::Stmt& {
    auto it = prepared.find(sql);
    if (it == prepared.end()) it = prepared.emplace(sql, db.prepare(sql)).first;
    it->second.reset();
    return it->second;
  };
  auto name = [&] { return "客户" + std::to_string(static_cast<int>(std::pow(rng() % 1000 / 1000.0, 2) * 25)); };
  auto reply = [&] { return rng() % 5 == 0 ? std::string() : std::string("回答"); };
  auto scenario = [&]() -> std::optional<std::string> {
    const unsigned s = rng() % 8;
    return s == 0 ? std::nullopt : std::optional<std::string>(s == 1 ? "退货退款" : "");
  };
  auto any_id = [&]() -> std::int64_t {
    auto& n = stmt("SELECT count(*) FROM chatlog");
    n.step();
    const std::int64_t count = n.integer(0);
    if (count == 0) return 1;
    auto& q = stmt("SELECT id FROM chatlog ORDER BY id LIMIT 1 OFFSET ?1");
    q.bind(1, static_cast<std::int64_t>(rng() % static_cast<unsigned>(count)));
    q.step();
    return q.integer(0);
  };
  auto write = [&](const std::string& verb, std::optional<std::int64_t> id) {
    auto& q = stmt(verb + " INTO chatlog (id, 客户名字, 时间, 所在平台, ai回复, 客户问题, 本次回复所用时间, 情景监控结果) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, '问题', ?6, ?7)");
    if (id) q.bind(1, *id); else q.bind_null(1);
    q.bind(2, name()).bind(3, random_time(rng, w)).bind(4, platforms[rng() % 3]).bind(5, reply());
    q.bind(6, random_seconds(rng)).bind(7, scenario());
    q.run();
  };
  // An id (by its name or as the rowid) changed to `to`.
  auto move = [&](const std::string& verb, const char* column, std::int64_t to) {
    auto& q = stmt(verb + " chatlog SET " + column + " = ?1 WHERE id = ?2");
    q.bind(1, to).bind(2, any_id());
    q.run();
  };
  for (int i = 0; i < operations; ++i) {
    const unsigned op = rng() % 100;
    if (op < 55) {
      write("INSERT", std::nullopt);
    } else if (op < 65) {
      write("INSERT OR REPLACE", any_id());
    } else if (op < 68) {
      write("REPLACE", any_id() + 100000);
    } else if (op < 71) {
      write("INSERT OR IGNORE", any_id());
    } else if (op < 83) {
      const std::int64_t id = any_id();
      auto set = [&](const char* column, auto value) {
        auto& q = stmt(std::string("UPDATE chatlog SET ") + column + " = ?1 WHERE id = ?2");
        q.bind(1, value).bind(2, id);
        q.run();
      };
      switch (rng() % 6) {
        case 0: set("时间", random_time(rng, w)); break;
        case 1: set("客户名字", name()); break;
        case 2: set("ai回复", reply()); break;
        case 3: set("本次回复所用时间", random_seconds(rng)); break;
        case 4: set("情景监控结果", scenario()); break;
        default: set("所在平台", std::string(platforms[rng() % 3])); break;
      }
    } else if (op < 87) {
      move("UPDATE OR REPLACE", rng() % 2 ? "id" : "rowid", any_id());
    } else if (op < 89) {
      move("UPDATE OR IGNORE", "id", any_id() + static_cast<std::int64_t>(200000 * (rng() % 2)));
    } else {
      auto& q = stmt("DELETE FROM chatlog WHERE id = ?1");
      q.bind(1, any_id());
      q.run();
    }
  }
}

// The summary tables' rows, to compare with summaries built afresh.
std::vector<std::vector<std::string>> summary_rows(Db& db) {
  const char* tables[] = {
      "SELECT hour, n, ms, b0, b1, b2, b3, b4, b5 FROM chatlog_hour_totals ORDER BY hour",
      "SELECT id FROM chatlog_odd_times ORDER BY id",
      "SELECT name, n, answered, last, scenario_last FROM chatlog_customers ORDER BY name",
      "SELECT platform, name, last FROM chatlog_platform_customers ORDER BY 1, 2",
      "SELECT scenario, name, last FROM chatlog_scenario_customers ORDER BY 1, 2"};
  std::vector<std::vector<std::string>> out;
  for (const char* sql : tables) {
    out.emplace_back();
    auto q = db.prepare(sql);
    while (q.step()) {
      std::string line;
      for (int i = 0; i < q.columns(); ++i) line += (q.is_null(i) ? "null" : q.text(i)) + "|";
      out.back().push_back(line);
    }
  }
  return out;
}

// Records generated at random in a window (wide: weeks around now, with
// texts far outside every range; narrow: only the hours of the 24-hour range,
// its partial first and last hour among them, or of one day and the next
// day's first hour), written and rewritten by a connection with recursive
// triggers off or on. For each range of the table the statistics through
// the summaries (and through the dashboard's choice, and the records) equal,
// field by field, those computed here from the records alone; the customer
// lists agree; and the summaries equal summaries built afresh.
TEST_F(Summaries, FiguresOfGeneratedRecordsEqualTheRecordsOwnForEveryRange) {
  const std::vector<std::string> day_edges = {"2025-03-10 14:35:12", "2025-03-10 14:35:13", "2025-03-09 14:35:12",
                                              "2025-03-09 14:35:11", "2025-03-10 00:00:00"};
  const std::vector<std::string> hour_edges = {"2025-03-05 00:00:00", "2025-03-06 00:00:00", "2025-03-06 00:00:01",
                                               "2025-03-05 23:59:59", "2025-03-06 00:29:59", "2025-03-05 00:30:00"};
  std::vector<std::string> both = day_edges;
  both.insert(both.end(), hour_edges.begin(), hour_edges.end());
  const Window windows[] = {
      {"wide", "2025-01-25 00:00:00", "2025-03-11 23:59:59", true, both, false},
      {"wide", "2025-01-25 00:00:00", "2025-03-11 23:59:59", true, both, true},
      {"24 hours", "2025-03-09 14:00:00", "2025-03-10 14:59:59", false, day_edges, false},
      {"one day", "2025-03-05 00:00:00", "2025-03-06 00:59:59", false, hour_edges, true},
  };
  const lq::web::TimeRange ranges[] = {
      range("24h"), range("7d"), range("30d"), range(""),
      range("2025-03-05,2025-03-05"),                           // one day; its next midnight's hour only in part
      range("2025-03-09,2025-03-10"), range("2025-03-10,2025-03-10"),
      range("2025-01-01,2025-12-31"),                           // a year; nothing outside but far texts
      range("2025-03-11,2025-03-01"),                           // no periods
      between("2025-03-09 10:00:00", "2025-03-09 11:00:00"),    // one hour
      between("2025-03-09 10:15:30", "2025-03-09 12:45:00"),    // parts of three hours
      between("2025-03-09 14:35:12", "2025-03-10 14:35:11"),
      between("2025-03-05 00:30:00", "2025-03-06 00:29:59"),
      between("2025-03-09 14:00:00", "2025-03-10 14:59:59"),    // all of the narrow window
  };
  std::uint32_t seed = 45;
  for (const Window& w : windows) {
    {
      SCOPED_TRACE(std::string(w.name) + (w.recursive_triggers ? ", recursive triggers" : ""));
      Db db(lq::utils::chatlog_db_path());
      db.exec("DELETE FROM chatlog");
      db.exec(w.recursive_triggers ? "PRAGMA recursive_triggers = ON" : "PRAGMA recursive_triggers = OFF");
      std::mt19937 rng(seed++);
      {
        lq::utils::Transaction tx(db);
        write_at_random(db, rng, w, 1200);
        tx.commit();
      }
      ASSERT_TRUE(lq::utils::chatlog_summaries_ready(db));
      EXPECT_TRUE(lq::utils::chatlog_summaries_agree(db));

      for (const auto& r : ranges) {
        for (bool hourly : {true, false}) {
          if (hourly && r.end - r.start > 100 * lq::web::kDay) continue;  // a year by hour: only a longer list
          SCOPED_TRACE(r.start_text + " to " + r.end_text + (hourly ? " by hour" : " by day"));
          const json want = statistics_of_the_records(db, r, hourly);
          for (Plan plan : {Plan::summaries, Plan::best, Plan::records})
            EXPECT_TRUE(same_reply(want, json::parse(lq::web::detail::statistics(db, r, hourly, plan))))
                << "plan " << static_cast<int>(plan);
        }
      }
      // The customer lists under every filter (the triggers' mode makes no
      // other difference to them).
      if (!w.recursive_triggers) expect_plans_agree(db);

      const auto kept = summary_rows(db);
      db.exec("PRAGMA user_version = 0");
      lq::utils::create_chatlog_table();  // builds them again
      EXPECT_EQ(summary_rows(db), kept);
    }
  }
}

TEST_F(Summaries, FiguresEqualThoseOfTheRecords) {
  seed(varied_records());
  Db db(lq::utils::chatlog_db_path());
  ASSERT_TRUE(lq::utils::chatlog_summaries_ready(db));
  expect_plans_agree(db);
}

// The whole range's figures come from the summaries (a summary changed by
// hand shows), and a range of a few records' from the records.
TEST_F(Summaries, ARangeOfMostRecordsIsReadFromTheSummaries) {
  seed(varied_records());
  Db db(lq::utils::chatlog_db_path());
  const auto whole = range("2025-01-01,2025-12-31"), day = range("2025-03-05,2025-03-05");
  const json before = json::parse(lq::web::detail::statistics(db, whole, false));
  const json day_before = json::parse(lq::web::detail::statistics(db, day, false));
  db.exec("UPDATE chatlog_hour_totals SET n = n + 1000 WHERE hour = '2025-03-05 10'");
  EXPECT_EQ(json::parse(lq::web::detail::statistics(db, whole, false))["basic_stats"]["消息总量"],
            before["basic_stats"]["消息总量"].get<int>() + 1000);
  EXPECT_EQ(json::parse(lq::web::detail::statistics(db, day, false)), day_before);
}

// Reception threads write through the shared connection while another
// connection (another program, or a tool) inserts, changes and deletes
// records: the summaries follow every change.
TEST_F(Summaries, FollowWritesOfSeveralThreadsAndConnectionsAndChangesByHand) {
  std::vector<Row> rows = varied_records();
  ::testing::internal::CaptureStdout();
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (size_t i = t; i < rows.size() / 2; i += 4) {
        const Row& r = rows[i];
        lq::utils::insert_chat_record(r.name, r.platform, r.answer, r.question, r.seconds, r.reference, r.time,
                                      r.scenario.value_or(""));
      }
    });
  std::thread other([&] {
    seed(std::vector<Row>(rows.begin() + static_cast<long>(rows.size() / 2), rows.end()));
  });
  for (auto& w : writers) w.join();
  other.join();
  ::testing::internal::GetCapturedStdout();

  Db db(lq::utils::chatlog_db_path());
  db.exec("UPDATE chatlog SET 时间 = '2025-03-10 09:00:00', 所在平台 = '拼多多 店C' WHERE id % 17 = 0");
  db.exec("UPDATE chatlog SET 客户名字 = '改名' || 客户名字 WHERE id % 23 = 0");
  db.exec("UPDATE chatlog SET 情景监控结果 = '退货退款' WHERE id % 29 = 0");
  db.exec("UPDATE chatlog SET 时间 = '2025-03-07 bad' WHERE id % 31 = 0");
  db.exec("UPDATE chatlog SET 本次回复所用时间 = 10.5 WHERE id % 37 = 0");
  db.exec("DELETE FROM chatlog WHERE id % 11 = 0");
  db.exec("DELETE FROM chatlog WHERE 客户名字 = '客户odd'");
  expect_plans_agree(db);

  // And they equal summaries built afresh from the records.
  const auto kept = summary_rows(db);
  db.exec("DROP TRIGGER chatlog_summaries_insert");
  lq::utils::create_chatlog_table();  // builds them again
  ASSERT_TRUE(lq::utils::chatlog_summaries_ready(db));
  EXPECT_EQ(summary_rows(db), kept);
}

// A database of an earlier version: the table alone, with its records.
// The first start builds the summaries, and the figures are the same.
TEST(SummariesOfAnEarlierDatabase, AreBuiltOnceFromItsRecords) {
  TempDataHome home;
  home.make_data_dirs();
  {
    Db db(lq::utils::chatlog_db_path());
    db.exec(
        "CREATE TABLE chatlog (id INTEGER PRIMARY KEY AUTOINCREMENT, 客户名字 TEXT NOT NULL, 时间 TEXT NOT NULL, "
        "所在平台 TEXT NOT NULL, ai回复 TEXT NOT NULL, 客户问题 TEXT NOT NULL, 本次回复所用时间 REAL NOT NULL, "
        "参考的知识 TEXT, 情景监控结果 TEXT DEFAULT '')");
    db.exec("CREATE INDEX chatlog_customer_idx ON chatlog (客户名字, 时间)");
  }
  seed(varied_records());
  {
    Db db(lq::utils::chatlog_db_path());
    EXPECT_FALSE(lq::utils::chatlog_summaries_ready(db));
  }
  lq::utils::create_chatlog_table();
  Db db(lq::utils::chatlog_db_path());
  ASSERT_TRUE(lq::utils::chatlog_summaries_ready(db));
  {
    auto q = db.prepare("SELECT (SELECT total(n) FROM chatlog_hour_totals) + (SELECT count(*) FROM chatlog_odd_times), "
                        "(SELECT count(*) FROM chatlog)");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.integer(0), q.integer(1));
  }
  expect_plans_agree(db);

  // Summaries of another form (a later or earlier version's) are built
  // again, whatever they hold.
  db.exec("UPDATE chatlog_customers SET n = n + 5; PRAGMA user_version = 0");
  EXPECT_FALSE(lq::utils::chatlog_summaries_ready(db));
  lq::utils::create_chatlog_table();
  ASSERT_TRUE(lq::utils::chatlog_summaries_ready(db));
  auto sum = db.prepare("SELECT (SELECT total(n) FROM chatlog_customers), (SELECT count(*) FROM chatlog)");
  ASSERT_TRUE(sum.step());
  EXPECT_EQ(sum.integer(0), sum.integer(1));
}

// A database of the form before reply times were summed in milliseconds
// (sums of seconds in chatlog_hours, customers without their count of
// messages, version 1): the summaries are built again in the new form, the
// old table goes, and the records and their writing go on.
TEST(SummariesOfAnEarlierDatabase, OfTheFormBeforeAreBuiltAgainInTheNewForm) {
  TempDataHome home;
  home.make_data_dirs();
  lq::utils::create_chatlog_table();
  seed(varied_records());
  {
    Db db(lq::utils::chatlog_db_path());
    db.exec(
        "DROP TRIGGER chatlog_summaries_insert; DROP TRIGGER chatlog_summaries_delete; "
        "DROP TRIGGER chatlog_summaries_update; DROP TRIGGER chatlog_summaries_keep_insert; "
        "DROP TRIGGER chatlog_summaries_keep_update; DROP TABLE chatlog_replaced; "
        "DROP TABLE chatlog_hour_totals; DROP TABLE chatlog_customers;"
        "CREATE TABLE chatlog_hours (hour TEXT PRIMARY KEY, n INTEGER NOT NULL, seconds REAL NOT NULL, "
        "b0 INTEGER NOT NULL, b1 INTEGER NOT NULL, b2 INTEGER NOT NULL, b3 INTEGER NOT NULL, b4 INTEGER NOT NULL, "
        "b5 INTEGER NOT NULL) WITHOUT ROWID;"
        "CREATE TABLE chatlog_customers (name TEXT PRIMARY KEY, n INTEGER NOT NULL, last TEXT NOT NULL, "
        "scenario_last TEXT) WITHOUT ROWID;"
        "INSERT INTO chatlog_customers SELECT 客户名字, count(*), max(时间), NULL FROM chatlog GROUP BY 1;"
        "CREATE TRIGGER chatlog_summaries_insert AFTER INSERT ON chatlog BEGIN "
        "INSERT INTO chatlog_customers (name, n, last) VALUES (NEW.客户名字, 1, NEW.时间) "
        "ON CONFLICT(name) DO UPDATE SET n = n + 1; END;"
        "PRAGMA user_version = 1");
  }
  lq::utils::create_chatlog_table();
  Db db(lq::utils::chatlog_db_path());
  ASSERT_TRUE(lq::utils::chatlog_summaries_ready(db));
  EXPECT_TRUE(lq::utils::chatlog_summaries_agree(db));
  {
    auto old = db.prepare("SELECT count(*) FROM sqlite_schema WHERE name = 'chatlog_hours'");
    ASSERT_TRUE(old.step());
    EXPECT_EQ(old.integer(0), 0);
  }
  ::testing::internal::CaptureStdout();
  lq::utils::insert_chat_record("新客户", "千牛 店A", "回答", "问题", 5.5, std::nullopt, std::string("2025-03-10 09:00:00"));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(json::parse(lq::web::detail::chat_history(db, "新客户")).size(), 1u);
  EXPECT_TRUE(lq::utils::chatlog_summaries_agree(db));
  for (const char* text : {"30d", "2025-01-01,2025-12-31"})
    EXPECT_EQ(json::parse(lq::web::detail::statistics(db, range(text), false, Plan::summaries)),
              json::parse(lq::web::detail::statistics(db, range(text), false, Plan::records)))
        << text;
}

// At start, summaries that disagree with the records (whatever made them
// so) are built again, also when every count still agrees: reply times or
// hours that drifted apart (the summaries changed, or the records changed
// while their triggers were away, as by a tool or an older program).
// Summaries that agree are left as they are (a row kept aside, which the
// check does not read, stays).
TEST(SummariesAtStart, ThatDisagreeWithTheRecordsAreBuiltAgain) {
  TempDataHome home;
  home.make_data_dirs();
  lq::utils::create_chatlog_table();
  std::vector<Row> rows = varied_records();
  for (size_t i = 0; i < rows.size(); i += 9) rows[i].answer = "";
  seed(rows);
  Db db(lq::utils::chatlog_db_path());
  // Changes of the records that the summaries do not see.
  auto unseen = [&db](const std::string& change) {
    auto q = db.prepare("SELECT sql FROM sqlite_schema WHERE name = 'chatlog_summaries_update'");
    if (!q.step()) return std::string("SELECT 'no trigger'");
    return "DROP TRIGGER chatlog_summaries_update; " + change + "; " + q.text(0);
  };
  const std::string first_hour = "(SELECT min(hour) FROM chatlog_hour_totals)";
  const std::string last_hour = "(SELECT max(hour) FROM chatlog_hour_totals)";
  const std::string tamperings[] = {
      "UPDATE chatlog_customers SET n = n + 1 WHERE name = '客户1'",
      "UPDATE chatlog_customers SET answered = answered - 1 WHERE name = '客户1'",
      "UPDATE chatlog_hour_totals SET n = n + 1 WHERE hour = " + first_hour,
      "INSERT INTO chatlog_odd_times (id) VALUES (999999)",
      "DELETE FROM chatlog_odd_times WHERE id = (SELECT min(id) FROM chatlog_odd_times)",
      "DROP TABLE chatlog_scenario_customers",
      // Every count kept:
      "UPDATE chatlog_hour_totals SET ms = ms + 6670 WHERE hour = " + first_hour,
      "UPDATE chatlog_hour_totals SET ms = ms + 1000 WHERE hour = " + first_hour +
          "; UPDATE chatlog_hour_totals SET ms = ms - 1000 WHERE hour = " + last_hour,
      "UPDATE chatlog_hour_totals SET n = n + 1, b5 = b5 + 1 WHERE hour = " + first_hour +
          "; UPDATE chatlog_hour_totals SET n = n - 1, b5 = b5 - 1 WHERE hour = "
          "(SELECT max(hour) FROM chatlog_hour_totals WHERE b5 > 0)",
      "UPDATE chatlog_hour_totals SET b0 = b0 - 1, b5 = b5 + 1 WHERE hour = "
      "(SELECT min(hour) FROM chatlog_hour_totals WHERE b0 > 0)",
      unseen("UPDATE chatlog SET 本次回复所用时间 = 本次回复所用时间 * 1.36 WHERE id % 3 = 0"),
      unseen("UPDATE chatlog SET 本次回复所用时间 = 本次回复所用时间 + 0.001 WHERE id = (SELECT max(id) FROM chatlog "
             "WHERE ai回复 <> '' AND id NOT IN (SELECT id FROM chatlog_odd_times))"),
      unseen("UPDATE chatlog SET 时间 = '2024-12-31 23' || substr(时间, 14) WHERE substr(时间, 1, 13) = " + first_hour),
  };
  for (const std::string& tampering : tamperings) {
    SCOPED_TRACE(tampering);
    db.exec(tampering);
    ASSERT_TRUE(lq::utils::chatlog_summaries_ready(db));
    EXPECT_FALSE(lq::utils::chatlog_summaries_agree(db));
    lq::utils::create_chatlog_table();
    EXPECT_TRUE(lq::utils::chatlog_summaries_agree(db));
    // As built from the records alone.
    const auto checked = summary_rows(db);
    db.exec("PRAGMA user_version = 0");
    lq::utils::create_chatlog_table();
    EXPECT_EQ(summary_rows(db), checked);
  }
  db.exec("INSERT INTO chatlog_replaced (id) VALUES (999999)");
  lq::utils::create_chatlog_table();
  auto kept = db.prepare("SELECT count(*) FROM chatlog_replaced WHERE id = 999999");
  ASSERT_TRUE(kept.step());
  EXPECT_EQ(kept.integer(0), 1);
}

}  // namespace
}  // namespace lq::testing
