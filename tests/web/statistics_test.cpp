/*
 * Checks the figures the dashboard computes from stored reply records. A test seeds rows, requests
 * /api/statistics for a time range, and compares the returned JSON with totals, per-period series
 * and bands worked out by hand. Expected counts include only the rows a test seeds itself, so
 * adding a row means recalculating the figures below it. Ranges such as 24h or 7d are measured
 * back from a fixed present, whereas a pair of dates names whole days. The two helpers pull one
 * field out of a series so that it can be compared in a single assertion.
 */
#include "web/dashboard_fixture.h"

namespace lq::testing {
namespace {

using nlohmann::json;

// Values are kept as JSON text, so a string comes back with its quotes ("\"2025-03-01\"") and a
// number without them ("3"). Expected lists must be written the same way.
std::vector<std::string> column(const json& list, const char* key) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e[key].dump());
  return out;
}

// A null entry makes get<double>() throw and so fails the test. This suits the per-period
// averages, which are numbers even where a period has no records.
std::vector<double> numbers(const json& list, const char* key) {
  std::vector<double> out;
  for (const auto& e : list) out.push_back(e[key].get<double>());
  return out;
}

TEST_F(DashboardTest, HourlyFiguresWithGapsFilled) {
  // Hour 10 averages 10 s, hour 13 averages 16 s, nothing else that day.
  seed({
      {.name = "A", .time = "2025-03-01 10:05:00", .seconds = 8},
      {.name = "B", .time = "2025-03-01 10:40:00", .seconds = 12},
      {.name = "A", .time = "2025-03-01 13:10:00", .seconds = 16},
      {.name = "C", .time = "2025-02-28 23:59:59", .seconds = 100},  // outside
  });
  // The end date is inclusive: the range runs up to the midnight after it. C, one second before
  // the start, must stay out, or its 100 s would show in every total below.
  auto s = get_json("/api/statistics?time_range=2025-03-01,2025-03-01");
  EXPECT_EQ(s["time_range"], (json{{"start", "2025-03-01 00:00:00"}, {"end", "2025-03-02 00:00:00"}}));
  EXPECT_EQ(s["basic_stats"]["客户数量"], 2);
  EXPECT_EQ(s["basic_stats"]["消息总量"], 3);
  // The mean is taken over records, (8 + 12 + 16) / 3 = 12, not over the hourly averages, which
  // would give (10 + 16) / 2 = 13.
  EXPECT_DOUBLE_EQ(s["basic_stats"]["平均耗时"].get<double>(), 12.0);

  // 24 hours of the day and the midnight hour after it.
  const json& m = s["messages_by_time"];
  ASSERT_EQ(m.size(), 25u);
  EXPECT_EQ(m[0]["时间段"], "2025-03-01 00");
  EXPECT_EQ(m[24]["时间段"], "2025-03-02 00");
  for (size_t h = 0; h < 25; ++h) {
    SCOPED_TRACE(h);
    EXPECT_EQ(m[h]["消息数量"], h == 10 ? 2 : h == 13 ? 1 : 0);
  }

  const json& a = s["avg_time_by_time"];
  ASSERT_EQ(a.size(), 25u);
  for (size_t h = 0; h < 25; ++h) {
    SCOPED_TRACE(h);
    EXPECT_EQ(a[h]["时间段"], m[h]["时间段"]);
    // Hours before the first record take its hour's average and hours after the last take the last
    // one's. Hours 11 and 12 lie between 10 s and 16 s and both get the midpoint, 13; a linear
    // slope would give 12 and 14.
    double want = h <= 10 ? 10.0 : h < 13 ? 13.0 : 16.0;
    EXPECT_DOUBLE_EQ(a[h]["平均耗时"].get<double>(), want);
  }

  // The replies of 8, 12 and 16 s fall into one band each. Bands without a record are left out
  // rather than listed with 0.
  EXPECT_EQ(s["time_distribution"],
            (json::array({{{"耗时区间", "0-10s"}, {"数量", 1}}, {{"耗时区间", "10-15s"}, {"数量", 1}},
                          {{"耗时区间", "15-20s"}, {"数量", 1}}})));
  EXPECT_EQ(s["customer_message_count"],
            (json::array({{{"客户名字", "A"}, {"消息数量", 2}}, {{"客户名字", "B"}, {"消息数量", 1}}})));
  EXPECT_EQ(s["message_distribution"], (json::array({{{"消息量区间", "1-5条"}, {"客户数量", 2}}})));
}

TEST_F(DashboardTest, DailyPeriodsForAnyGranularityButHour) {
  seed({
      {.name = "A", .time = "2025-03-01 10:05:00", .seconds = 8},
      {.name = "B", .time = "2025-03-01 10:40:00", .seconds = 12},
      {.name = "A", .time = "2025-03-01 13:10:00", .seconds = 16},
  });
  // The value is matched exactly: "HOUR" and "hours" give days too. With the argument left out,
  // the periods are hours, as in the test above.
  for (const char* g : {"day", "HOUR", "", "hours"}) {
    SCOPED_TRACE(g);
    auto s = get_json(std::string("/api/statistics?time_range=2025-03-01,2025-03-01&granularity=") + g);
    // One day asked for gives two periods, because the midnight that ends the range opens a period
    // of its own.
    EXPECT_EQ(column(s["messages_by_time"], "时间段"), (std::vector<std::string>{"\"2025-03-01\"", "\"2025-03-02\""}));
    EXPECT_EQ(column(s["messages_by_time"], "消息数量"), (std::vector<std::string>{"3", "0"}));
    // The next day has no records and takes the first day's average.
    EXPECT_EQ(numbers(s["avg_time_by_time"], "平均耗时"), (std::vector<double>{12.0, 12.0}));
  }
  // A day without any record on either side: 0.
  auto empty = get_json("/api/statistics?time_range=2025-04-01,2025-04-01&granularity=day");
  EXPECT_EQ(numbers(empty["avg_time_by_time"], "平均耗时"), (std::vector<double>{0.0, 0.0}));
}

TEST_F(DashboardTest, ReplyTimeBandsIncludeTheirUpperBound) {
  seed({
      {.name = "A", .time = "2025-04-01 09:00:00", .seconds = 10},
      {.name = "A", .time = "2025-04-01 09:01:00", .seconds = 10.5},
      {.name = "A", .time = "2025-04-01 09:02:00", .seconds = 15},
      {.name = "A", .time = "2025-04-01 09:03:00", .seconds = 30},
      {.name = "A", .time = "2025-04-01 09:04:00", .seconds = 30.1},
      {.name = "A", .time = "2025-04-01 09:05:00", .seconds = 0},
  });
  auto s = get_json("/api/statistics?time_range=2025-04-01,2025-04-01");
  // 0 and 10 share the first band, 10.5 and 15 the second; 30 still belongs to 25-30s, while 30.1
  // is past it. Nothing falls between 15 and 25, so those two bands are missing.
  EXPECT_EQ(s["time_distribution"],
            (json::array({{{"耗时区间", "0-10s"}, {"数量", 2}},
                          {{"耗时区间", "10-15s"}, {"数量", 2}},
                          {{"耗时区间", "25-30s"}, {"数量", 1}},
                          {{"耗时区间", "30s+"}, {"数量", 1}}})));
  // Only hour 9 has records: every hour shows its average.
  const double avg = (10 + 10.5 + 15 + 30 + 30.1 + 0) / 6;
  // The average is 95.6 / 6, about 15.93, which has no exact binary form, hence the tolerance.
  for (double v : numbers(s["avg_time_by_time"], "平均耗时")) EXPECT_NEAR(v, avg, 1e-9);
}

TEST_F(DashboardTest, MessageCountBandsInBandOrderAndTopTen) {
  // Twelve customers; their record counts decide their bands.
  const std::vector<std::pair<std::string, int>> counts = {
      {"c31", 31}, {"c30", 30}, {"c20", 20}, {"c11", 11}, {"c08", 8}, {"c06", 6},
      {"c05", 5},  {"c04", 4},  {"c03", 3},  {"c02", 2},  {"c01a", 1}, {"c01b", 1}};
  std::vector<Row> rows;
  for (const auto& [name, n] : counts) {
    for (int i = 0; i < n; ++i) {
      char t[32];
      // The minute is the running index, so a customer's times all differ and stay valid for
      // counts up to 60. Index 24 wraps to 00:24 on the same day, which keeps every row within the
      // range.
      std::snprintf(t, sizeof t, "2025-05-01 %02d:%02d:00", i % 24, i);
      rows.push_back({.name = name, .time = t});
    }
  }
  seed(rows);
  auto s = get_json("/api/statistics?time_range=2025-05-01,2025-05-01&granularity=day");
  EXPECT_EQ(s["basic_stats"]["客户数量"], 12);
  EXPECT_EQ(s["basic_stats"]["消息总量"], 122);
  // Band order, not label order ("10-15条" would sort before "5-10条").
  EXPECT_EQ(s["message_distribution"],
            (json::array({{{"消息量区间", "1-5条"}, {"客户数量", 6}},
                          {{"消息量区间", "5-10条"}, {"客户数量", 2}},
                          {{"消息量区间", "10-15条"}, {"客户数量", 1}},
                          {{"消息量区间", "15-20条"}, {"客户数量", 1}},
                          {{"消息量区间", "25-30条"}, {"客户数量", 1}},
                          {{"消息量区间", "30条以上"}, {"客户数量", 1}}})));
  const json& top = s["customer_message_count"];
  ASSERT_EQ(top.size(), 10u);
  // The two customers with one record each fall just below the cut, so the result does not depend
  // on how ties are ordered.
  EXPECT_EQ(column(top, "客户名字"),
            (std::vector<std::string>{"\"c31\"", "\"c30\"", "\"c20\"", "\"c11\"", "\"c08\"", "\"c06\"", "\"c05\"",
                                      "\"c04\"", "\"c03\"", "\"c02\""}));
  EXPECT_EQ(top[0]["消息数量"], 31);
  EXPECT_EQ(top[9]["消息数量"], 2);
}

TEST_F(DashboardTest, EmptyRangeListsEveryPeriodWithZero) {
  seed({{.name = "old", .time = "2024-01-01 10:00:00"}});
  // Without arguments: the last 24 hours by hour, from hour 14 of yesterday
  // to hour 14 of today (now is 2025-03-10 14:35:12).
  auto s = get_json("/api/statistics");
  EXPECT_EQ(s["time_range"], (json{{"start", "2025-03-09 14:35:12"}, {"end", "2025-03-10 14:35:12"}}));
  // With no records the overall average is null, unlike the per-period averages checked below,
  // which are 0.
  EXPECT_EQ(s["basic_stats"], (json{{"客户数量", 0}, {"消息总量", 0}, {"平均耗时", nullptr}}));
  const json& m = s["messages_by_time"];
  ASSERT_EQ(m.size(), 25u);
  EXPECT_EQ(m.front()["时间段"], "2025-03-09 14");
  EXPECT_EQ(m.back()["时间段"], "2025-03-10 14");
  for (const auto& e : m) EXPECT_EQ(e["消息数量"], 0);
  for (double v : numbers(s["avg_time_by_time"], "平均耗时")) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(s["time_distribution"], json::array());
  EXPECT_EQ(s["customer_message_count"], json::array());
  EXPECT_EQ(s["message_distribution"], json::array());
}

TEST_F(DashboardTest, NumberOfPeriodsPerRange) {
  // Both end periods count, even when only partly covered: 7 days by hour are 7 * 24 + 1 = 169.
  // Reversed dates are no error: 03-02,03-01 ends at midnight of 03-02, exactly its start, leaving
  // one period, while 03-05,03-01 ends before it starts and has none.
  struct Case {
    const char* query;
    size_t periods;
    const char* first;
    const char* last;
  } cases[] = {
      {"time_range=24h", 25, "2025-03-09 14", "2025-03-10 14"},
      {"time_range=7d", 169, "2025-03-03 14", "2025-03-10 14"},
      {"time_range=7d&granularity=day", 8, "2025-03-03", "2025-03-10"},
      {"time_range=30d", 721, "2025-02-08 14", "2025-03-10 14"},
      {"time_range=30d&granularity=day", 31, "2025-02-08", "2025-03-10"},
      {"time_range=2025-03-02,2025-03-01", 1, "2025-03-02 00", "2025-03-02 00"},
      {"time_range=2025-03-02,2025-03-01&granularity=day", 1, "2025-03-02", "2025-03-02"},
      {"time_range=2025-03-05,2025-03-01", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto s = get_json(std::string("/api/statistics?") + c.query);
    const json& m = s["messages_by_time"];
    ASSERT_EQ(m.size(), c.periods);
    ASSERT_EQ(s["avg_time_by_time"].size(), c.periods);
    // front() and back() must not be called on an empty array.
    if (c.periods == 0) continue;
    EXPECT_EQ(m.front()["时间段"], c.first);
    EXPECT_EQ(m.back()["时间段"], c.last);
  }
}

TEST_F(DashboardTest, UnreadableTimeCountsInTotalsButInNoPeriod) {
  seed({
      {.name = "A", .time = "2025-03-01 10:00:00", .seconds = 4},
      {.name = "B", .time = "2025-03-01 xx", .seconds = 6},  // in range as text, no time
  });
  auto s = get_json("/api/statistics?time_range=2025-03-01,2025-03-01&granularity=day");
  EXPECT_EQ(s["basic_stats"]["消息总量"], 2);
  EXPECT_EQ(s["basic_stats"]["客户数量"], 2);
  EXPECT_EQ(column(s["messages_by_time"], "消息数量"), (std::vector<std::string>{"1", "0"}));
  // The 6 s reply has no period to go to, so the day averages 4 rather than 5, and the empty next
  // day takes over that 4.
  EXPECT_EQ(numbers(s["avg_time_by_time"], "平均耗时"), (std::vector<double>{4.0, 4.0}));
}

// A buyer given up, or left without an answer, is recorded with an empty
// reply: no message in any figure, no reply time, but in the history and
// in the customer list (without an average when no record has a reply).
TEST_F(DashboardTest, RecordsWithoutAReplyAreNoMessages) {
  seed({
      {.name = "A", .time = "2025-03-01 10:05:00", .seconds = 8},
      {.name = "A", .time = "2025-03-01 10:40:00", .seconds = 12},
      {.name = "A", .time = "2025-03-01 11:10:00", .seconds = 0, .answer = ""},
      {.name = "B", .time = "2025-03-01 12:00:00", .seconds = 0, .answer = ""},
  });
  auto s = get_json("/api/statistics?time_range=2025-03-01,2025-03-01");
  // Counting the two unanswered records with their 0 s would halve the average to 20 / 4 = 5.
  EXPECT_EQ(s["basic_stats"], (json{{"客户数量", 1}, {"消息总量", 2}, {"平均耗时", 10.0}}));
  const json& m = s["messages_by_time"];
  EXPECT_EQ(m[10]["消息数量"], 2);
  EXPECT_EQ(m[11]["消息数量"], 0);
  EXPECT_EQ(m[12]["消息数量"], 0);
  // Hours 11 and 12 hold only unanswered records and are filled like empty hours, not shown as 0.
  for (double v : numbers(s["avg_time_by_time"], "平均耗时")) EXPECT_EQ(v, 10.0);
  EXPECT_EQ(s["time_distribution"],
            (json::array({{{"耗时区间", "0-10s"}, {"数量", 1}}, {{"耗时区间", "10-15s"}, {"数量", 1}}})));
  EXPECT_EQ(s["customer_message_count"], (json::array({{{"客户名字", "A"}, {"消息数量", 2}}})));
  EXPECT_EQ(s["message_distribution"], (json::array({{{"消息量区间", "1-5条"}, {"客户数量", 1}}})));

  auto c = get_json("/api/customers?time_range=2025-03-01,2025-03-01");
  ASSERT_EQ(c["customers"].size(), 2u);
  // The latest record comes first: B at 12:00 goes before A at 11:10, although neither of those
  // two has a reply.
  EXPECT_EQ(c["customers"][0]["客户名字"], "B");
  EXPECT_EQ(c["customers"][0]["平均回复耗时"], nullptr);
  EXPECT_EQ(c["customers"][1]["客户名字"], "A");
  EXPECT_EQ(c["customers"][1]["平均回复耗时"], 10.0);
  // This time comes from A's unanswered record; the last one with a reply was at 10:40.
  EXPECT_EQ(c["customers"][1]["最近回复时间"], "2025-03-01 11:10:00");
  EXPECT_EQ(get_json("/api/chat_history/A").size(), 3u);
  EXPECT_EQ(get_json("/api/chat_history/B").size(), 1u);
}

TEST_F(DashboardTest, HugeRangeIsRefusedNotServed) {
  // By hour this range would need some 87 million periods.
  auto res = get("/api/statistics?time_range=0001-01-01,9999-12-31");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_TRUE(json::parse(res->body).contains("error"));
  // By day it is still some 3.6 million periods.
  res = get("/api/statistics?time_range=0001-01-01,9999-12-31&granularity=day");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  // Ten years by day are served.
  auto ten_years = get_json("/api/statistics?time_range=2000-01-01,2009-12-31&granularity=day");
  // Ten years hold 3653 days, leap days of 2000, 2004 and 2008 included, plus the closing
  // midnight's period. Any limit on periods has to stay at or above this.
  EXPECT_EQ(ten_years["messages_by_time"].size(), 3654u);
}

}  // namespace
}  // namespace lq::testing
