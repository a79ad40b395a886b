// The dashboard's figures from the chat record's summaries against the same
// figures read from the records alone: equal for every range, filter and
// page, also after records were written by several threads and connections,
// changed and deleted by hand, and when the database comes from an earlier
// version without summaries.
#include <cmath>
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

// Equal JSON, numbers within a relative 1e-9 (sums may be added in
// another order).
::testing::AssertionResult same_json(const json& a, const json& b, const std::string& at = "") {
  if (a.is_number() && b.is_number()) {
    const double x = a.get<double>(), y = b.get<double>();
    if (std::fabs(x - y) <= 1e-9 * std::max(1.0, std::fabs(x))) return ::testing::AssertionSuccess();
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
  db.exec("UPDATE chatlog_hours SET n = n + 1000 WHERE hour = '2025-03-05 10'");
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
  auto dump = [&](const char* sql) {
    std::vector<std::string> out;
    auto q = db.prepare(sql);
    while (q.step()) {
      std::string line;
      for (int i = 0; i < q.columns(); ++i) line += (q.is_null(i) ? "null" : q.text(i)) + "|";
      out.push_back(line);
    }
    return out;
  };
  const char* tables[] = {
      "SELECT hour, n, round(seconds, 6), b0, b1, b2, b3, b4, b5 FROM chatlog_hours ORDER BY hour",
      "SELECT id FROM chatlog_odd_times ORDER BY id",
      "SELECT name, n, last, scenario_last FROM chatlog_customers ORDER BY name",
      "SELECT platform, name, last FROM chatlog_platform_customers ORDER BY 1, 2",
      "SELECT scenario, name, last FROM chatlog_scenario_customers ORDER BY 1, 2"};
  std::vector<std::vector<std::string>> kept;
  for (const char* t : tables) kept.push_back(dump(t));
  db.exec("DROP TRIGGER chatlog_summaries_insert");
  lq::utils::create_chatlog_table();  // builds them again
  ASSERT_TRUE(lq::utils::chatlog_summaries_ready(db));
  for (size_t i = 0; i < std::size(tables); ++i) EXPECT_EQ(dump(tables[i]), kept[i]) << tables[i];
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
    auto q = db.prepare("SELECT (SELECT total(n) FROM chatlog_hours) + (SELECT count(*) FROM chatlog_odd_times), "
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

}  // namespace
}  // namespace lq::testing
