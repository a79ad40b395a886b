/*
 * Drives the dashboard's routes over a real loopback connection and checks the status, headers and
 * JSON that come back. Most tests seed the chat table, ask through the fixture's helpers and
 * compare the reply with figures worked out from the seeded rows, which is possible because the
 * app's clock stands still. Some swap the title, the page template, the chart library or the
 * database while the server runs and expect the next request to show it. The last two build their
 * own servers to check binding, stopping and configuration.
 */
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

#include "web/dashboard_fixture.h"

namespace lq::testing {
namespace {

using nlohmann::json;

// Keeps the order of the reply, so comparing the result checks the sorting as well as the
// membership.
std::vector<std::string> names(const json& customers) {
  std::vector<std::string> out;
  for (const auto& c : customers) out.push_back(c["客户名字"].get<std::string>());
  return out;
}

// Now is 2025-03-10 14:35:12; the last 24 hours begin 2025-03-09 14:35:12.
std::vector<Row> day_of_customers() {
  // Ten records, of which eight fall in the last 24 hours and belong to five customers. Totals of
  // 5 in the tests below, and the 8 inside the final 208 of the concurrent test, come from here.
  return {
      {.name = "张三", .time = "2025-03-10 09:00:00", .seconds = 10},
      {.name = "张三", .time = "2025-03-10 12:00:00", .seconds = 20, .scenario = "退货退款"},
      {.name = "张三", .time = "2025-03-10 13:00:00", .seconds = 30},
      {.name = "李四", .time = "2025-03-10 11:00:00", .platform = "京东 店B", .seconds = 5, .scenario = std::nullopt},
      {.name = "李四", .time = "2025-03-10 14:00:00", .platform = "拼多多 店C", .seconds = 7, .scenario = std::nullopt},
      {.name = "王 五", .time = "2025-03-10 10:00:00", .platform = "京东 店B", .seconds = 12,
       .scenario = "命中关键词：差评"},
      {.name = "钱七", .time = "2025-03-09 14:35:12"},   // exactly the start: in
      {.name = "赵六", .time = "2025-03-09 14:35:11"},   // a second before: out
      {.name = "孙八", .time = "2025-03-10 14:35:12"},   // exactly now: in
      {.name = "周九", .time = "2025-03-10 14:35:13"},   // a second after: out
  };
}

TEST_F(DashboardTest, EmptyTableGivesEmptyLists) {
  auto c = get_json("/api/customers");
  EXPECT_EQ(c["customers"], json::array());
  // The defaults without arguments are page 1 and ten per page; with nothing to show the page
  // count is 0, not 1.
  EXPECT_EQ(c["pagination"], (json{{"total", 0}, {"page", 1}, {"pageSize", 10}, {"totalPages", 0}}));
  EXPECT_EQ(get_json("/api/platforms"), json::array());
  EXPECT_EQ(get_json("/api/scenarios"), json::array());
  EXPECT_EQ(get_json("/api/chat_history/nobody"), json::array());
}

// Records are grouped by customer name and the groups sorted by their newest record: 孙八 at
// 14:35:12, 李四 at 14:00, 张三 at 13:00, 王 五 at 10:00, then 钱七 from the day before.
TEST_F(DashboardTest, CustomersNewestFirstWithinTheLast24Hours) {
  seed(day_of_customers());
  auto c = get_json("/api/customers");
  EXPECT_EQ(names(c["customers"]), (std::vector<std::string>{"孙八", "李四", "张三", "王 五", "钱七"}));
  EXPECT_EQ(c["pagination"]["total"], 5);

  const json& zhang = c["customers"][2];
  EXPECT_EQ(zhang["最近回复时间"], "2025-03-10 13:00:00");
  // The mean over the customer's three records: (10 + 20 + 30) / 3 = 20.
  EXPECT_DOUBLE_EQ(zhang["平均回复耗时"].get<double>(), 20.0);
  EXPECT_EQ(zhang["所在平台"], "千牛 店A");
  // Distinct results in the order met; the empty text is an item of its own.
  EXPECT_EQ(zhang["情景监控结果"], ",退货退款");

  // One name on two platforms: one customer, platform of the newer record;
  // all results null: null.
  const json& li = c["customers"][1];
  EXPECT_EQ(li["所在平台"], "拼多多 店C");
  // Both platforms count towards the mean, (5 + 7) / 2 = 6, though only the newer one is named.
  EXPECT_DOUBLE_EQ(li["平均回复耗时"].get<double>(), 6.0);
  EXPECT_TRUE(li["情景监控结果"].is_null());
  // Name, latest time, mean duration, platform and scenario results: a null result still has its
  // key.
  EXPECT_EQ(li.size(), 5u);
}

TEST_F(DashboardTest, CustomerPagesAndPageArguments) {
  seed(day_of_customers());
  struct Case {
    const char* query;
    std::vector<std::string> names;
    // 64 bits wide, because one case asks for the largest such page and expects the same number
    // back.
    std::int64_t page;
    // Signed, as negative sizes are accepted. Five customers at 2 per page give 2.5, rounded up to
    // 3; at -2 they give -2.5, which rounds up to -2.
    int page_size, total_pages;
  } cases[] = {
      {"?page=1&page_size=2", {"孙八", "李四"}, 1, 2, 3},
      {"?page=2&page_size=2", {"张三", "王 五"}, 2, 2, 3},
      {"?page=3&page_size=2", {"钱七"}, 3, 2, 3},
      {"?page=4&page_size=2", {}, 4, 2, 3},
      {"?page=0&page_size=2", {"孙八", "李四"}, 0, 2, 3},     // below 1: the first page, echoed as read
      {"?page=-5&page_size=4", {"孙八", "李四", "张三", "王 五"}, -5, 4, 2},
      {"?page_size=5", {"孙八", "李四", "张三", "王 五", "钱七"}, 1, 5, 1},
      {"?page=9223372036854775807&page_size=3", {}, 9223372036854775807, 3, 2},
      // A negative page size: no upper bound, no skipping; the page count
      // is total / page_size rounded up.
      {"?page_size=-1", {"孙八", "李四", "张三", "王 五", "钱七"}, 1, -1, -5},
      {"?page=2&page_size=-2", {"孙八", "李四", "张三", "王 五", "钱七"}, 2, -2, -2},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.query);
    auto c = get_json(std::string("/api/customers") + cs.query);
    EXPECT_EQ(names(c["customers"]), cs.names);
    EXPECT_EQ(c["pagination"]["page"], cs.page);
    EXPECT_EQ(c["pagination"]["pageSize"], cs.page_size);
    EXPECT_EQ(c["pagination"]["totalPages"], cs.total_pages);
    // The total counts the customers that match, not those on the page, so it stays 5 even where
    // the page is empty.
    EXPECT_EQ(c["pagination"]["total"], 5);
  }
}

TEST_F(DashboardTest, BadPageSizeIsRefusedWithAClearMessage) {
  seed(day_of_customers());
  // Zero is a whole number but leaves total / page_size without a value, so it gets a message of
  // its own. The page number makes no difference.
  for (const char* q : {"?page_size=0", "?page=2&page_size=0"}) {
    SCOPED_TRACE(q);
    auto res = get(std::string("/api/customers") + q);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(json::parse(res->body)["error"], "page_size 不能为 0");
  }
  // A page or page size that is no whole number is refused, and says which.
  for (auto [q, error] : {std::pair{"?page=abc", "page 必须是整数"}, {"?page_size=2.5", "page_size 必须是整数"},
                          {"?page=", "page 必须是整数"}, {"?page_size=1e3", "page_size 必须是整数"}}) {
    SCOPED_TRACE(q);
    auto res = get(std::string("/api/customers") + q);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(json::parse(res->body)["error"], error);
  }
  // The values decode to " 2 " and "+2": surrounding blanks and a plus sign are allowed. The plus
  // is sent as %2B because a bare one in a query stands for a blank. Page 2 holds 张三 and 王 五.
  EXPECT_EQ(get_json("/api/customers?page=%202%20&page_size=%2B2")["customers"].size(), 2u);
  // Pages far past the end are empty, however large the numbers.
  auto far = get_json("/api/customers?page=9223372036854775807&page_size=1000");
  // Page times page size does not fit in 64 bits here. A wrapped offset could land on real rows,
  // so the list must be empty while the total stays right.
  EXPECT_EQ(far["customers"], json::array());
  EXPECT_EQ(far["pagination"]["total"], 5);
  // Rounding up by first adding page_size - 1 to the total would overflow at this size; the count
  // must still be 1.
  EXPECT_EQ(get_json("/api/customers?page_size=9223372036854775807")["pagination"]["totalPages"], 1);
  EXPECT_EQ(get_json("/api/customers?page=3&page_size=2")["customers"].size(), 1u);
}

TEST_F(DashboardTest, CustomerFilters) {
  seed(day_of_customers());
  // Scenario "触发过情景监控": only records with a result count.
  auto any = get_json("/api/customers?scenario=" + enc("触发过情景监控"));
  // 李四 has only null results and the others only empty text, so neither counts as a triggered
  // scenario.
  EXPECT_EQ(names(any["customers"]), (std::vector<std::string>{"张三", "王 五"}));
  EXPECT_EQ(any["pagination"]["total"], 2);
  const json& zhang = any["customers"][0];
  // The filter picks records before they are grouped: the 13:00 record has no result, so the
  // latest time moves back to 12:00.
  EXPECT_EQ(zhang["最近回复时间"], "2025-03-10 12:00:00");
  // Only the 20-second record is left. All three would also average 20, so it is the time and the
  // result text that tell the filtered group from the full one.
  EXPECT_DOUBLE_EQ(zhang["平均回复耗时"].get<double>(), 20.0);
  EXPECT_EQ(zhang["情景监控结果"], "退货退款");

  auto exact = get_json("/api/customers?scenario=" + enc("命中关键词：差评"));
  EXPECT_EQ(names(exact["customers"]), std::vector<std::string>{"王 五"});

  auto jd = get_json("/api/customers?platform=" + enc("京东 店B"));
  EXPECT_EQ(names(jd["customers"]), (std::vector<std::string>{"李四", "王 五"}));
  // 李四 wrote later on another platform, but that record is filtered out, leaving the one from
  // 11:00.
  EXPECT_EQ(jd["customers"][0]["最近回复时间"], "2025-03-10 11:00:00");
  EXPECT_EQ(jd["pagination"]["total"], 2);
  // A platform must match in full; its first word alone finds nobody.
  EXPECT_EQ(get_json("/api/customers?platform=" + enc("京东"))["pagination"]["total"], 0);

  // A keyword, unlike a platform, may match a part of the name.
  auto kw = get_json("/api/customers?keyword=" + enc("三"));
  EXPECT_EQ(names(kw["customers"]), std::vector<std::string>{"张三"});
  // Text that looks like SQL or a LIKE pattern is just text.
  EXPECT_EQ(get_json("/api/customers?keyword=" + enc("%"))["pagination"]["total"], 0);
  EXPECT_EQ(get_json("/api/customers?platform=" + enc("' OR '1'='1"))["pagination"]["total"], 0);
}

TEST_F(DashboardTest, TimeRangeEdges) {
  seed({
      {.name = "前一秒", .time = "2025-02-28 23:59:59"},
      {.name = "起点", .time = "2025-03-01 00:00:00"},
      {.name = "终点", .time = "2025-03-03 00:00:00"},
      {.name = "后一秒", .time = "2025-03-03 00:00:01"},
      {.name = "昨天", .time = "2025-03-09 20:00:00"},
      {.name = "上周", .time = "2025-03-04 20:00:00"},
      {.name = "上月", .time = "2025-02-09 20:00:00"},
  });
  auto custom = get_json("/api/customers?time_range=2025-03-01,2025-03-02");
  // The end day is included whole, up to and including the midnight that follows it: 2025-03-03
  // 00:00:00 is in, one second later is out.
  EXPECT_EQ(names(custom["customers"]), (std::vector<std::string>{"终点", "起点"}));

  // With now at 03-10 14:35:12, 7d begins 03-03 14:35:12 and holds 昨天 and 上周; 30d begins 02-08 and
  // holds all seven. Text that does not split into two parts falls back to 24 hours. An end one
  // day before the start still leaves the single instant 03-03 00:00:00, which 终点 hits; an end
  // further back leaves nothing.
  struct Case {
    const char* range;
    int total;
  } cases[] = {{"24h", 1}, {"7d", 2}, {"30d", 7}, {"", 1}, {"2025-03-01", 1}, {"a,b,c", 1},
               {"2025-03-03,2025-03-02", 1}, {"2025-03-05,2025-03-01", 0}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.range);
    EXPECT_EQ(get_json(std::string("/api/customers?time_range=") + enc(cs.range))["pagination"]["total"], cs.total);
  }
  // A part that is no date is the client's fault: refused, with the part named.
  for (auto [bad, part] : {std::pair{"2025-13-01,2025-03-02", "2025-13-01"}, {"2025-03-01,x", "x"}}) {
    SCOPED_TRACE(bad);
    // Both routes must refuse the same ranges with the same words.
    for (const char* route : {"/api/customers", "/api/statistics"}) {
      auto res = get(std::string(route) + "?time_range=" + enc(bad));
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 400);
      EXPECT_EQ(json::parse(res->body)["error"], std::string("时间范围无效：“") + part + "”不是日期（应为 YYYY-MM-DD）");
    }
  }
}

TEST_F(DashboardTest, ChatHistoryOfOneCustomerOldestFirst) {
  seed(day_of_customers());
  // Seeded last but dated first, so the order has to come from the time and not from insertion. It
  // is also over a year old: the history has no time window.
  seed({{.name = "王 五", .time = "2024-01-01 08:00:00", .platform = "抖店 店D", .seconds = 3.5,
         .question = "在吗", .answer = "在的", .reference = "知识1"}});
  auto h = get_json("/api/chat_history/" + enc("王 五"));
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0]["时间"], "2024-01-01 08:00:00");
  EXPECT_EQ(h[0]["客户问题"], "在吗");
  EXPECT_EQ(h[0]["ai回复"], "在的");
  EXPECT_DOUBLE_EQ(h[0]["耗时"].get<double>(), 3.5);
  EXPECT_EQ(h[0]["参考的知识"], "知识1");
  EXPECT_EQ(h[0]["所在平台"], "抖店 店D");
  EXPECT_EQ(h[0]["情景监控结果"], "");
  EXPECT_TRUE(h[0]["id"].is_number_integer());
  EXPECT_EQ(h[1]["时间"], "2025-03-10 10:00:00");
  EXPECT_TRUE(h[1]["参考的知识"].is_null());
  // The same eight fields that were read from the first record, so a null reference keeps its key.
  EXPECT_EQ(h[1].size(), 8u);

  // The name must match in full; a keyword search would have found 王 五 here.
  EXPECT_EQ(get_json("/api/chat_history/" + enc("王")).size(), 0u);
  // A name with "/" cannot be asked for.
  auto res = get("/api/chat_history/" + enc("a/b"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

TEST_F(DashboardTest, PlatformsAndScenariosOverTheWholeTable) {
  seed(day_of_customers());
  auto p = get_json("/api/platforms").get<std::vector<std::string>>();
  // The test does not rely on the order of the list, so it sorts before comparing.
  std::sort(p.begin(), p.end());
  EXPECT_EQ(p, (std::vector<std::string>{"京东 店B", "千牛 店A", "拼多多 店C"}));
  auto s = get_json("/api/scenarios").get<std::vector<std::string>>();
  std::sort(s.begin(), s.end());
  // Null and empty results are left out of the choices.
  EXPECT_EQ(s, (std::vector<std::string>{"命中关键词：差评", "退货退款"}));
}

TEST_F(DashboardTest, RepliesEscapeNonAsciiAndSendNoCorsHeaders) {
  seed(day_of_customers());
  auto res = get("/api/scenarios");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body.find("退"), std::string::npos);
  // 退 is U+9000, so it has to appear as this ASCII escape and not as raw UTF-8.
  EXPECT_NE(res->body.find("\\u9000"), std::string::npos);
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
  auto opt = client_->Options("/api/customers", {{"Origin", "http://evil.example"}});
  ASSERT_TRUE(opt);
  EXPECT_FALSE(opt->has_header("Access-Control-Allow-Origin"));
  auto post = client_->Post("/api/customers", "", "text/plain");
  ASSERT_TRUE(post);
  // The path exists but not for this method, hence 405; an unknown path gives 404.
  EXPECT_EQ(post->status, 405);
  auto missing = get("/api/nothing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(DashboardTest, OnlyLoopbackHostsAreAnswered) {
  const std::string p = std::to_string(port_);
  // The host is compared whole, port included and letter case ignored. A missing or different port
  // is refused, and so is a loopback name that is only the beginning of a longer host.
  struct Case {
    std::string host;
    int status;
  } cases[] = {
      {"127.0.0.1:" + p, 200},          {"localhost:" + p, 200},     {"LocalHost:" + p, 200},
      {"[::1]:" + p, 200},              {"evil.example:" + p, 403},  {"evil.example", 403},
      {"127.0.0.1", 403},               {"localhost:1", 403},        {"127.0.0.1.evil.example:" + p, 403},
      {"localhost:" + p + ".evil", 403}, {"", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    for (const char* path : {"/api/platforms", "/", "/static/chart.umd.js"}) {
      auto res = get(path, {{"Host", c.host}});
      ASSERT_TRUE(res);
      if (c.status == 403) {
        EXPECT_EQ(res->status, 403) << path;
      } else {
        // Only the host check matters here: the page or the chart library may be absent where the
        // test runs and answer with another error.
        EXPECT_NE(res->status, 403) << path;
      }
    }
  }
}

TEST_F(DashboardTest, PageTitleIsEscapedAndDefaults) {
  auto page = get("/");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<title>AI客服数据报表系统</title>"), std::string::npos);
  EXPECT_EQ(page->body.find("page_title"), std::string::npos);

  // The title tries to close its element and open a script. The new value applies to the next
  // request, without a restart.
  app_.set_config("PAGE_TITLE", "小店</title><script>alert(1)</script>-数据分析平台");
  page = get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body.find("<script>alert(1)"), std::string::npos);
  EXPECT_NE(page->body.find("小店&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;-数据分析平台"), std::string::npos);
}

TEST_F(DashboardTest, TextThatIsNoUtf8DoesNotBreakTheList) {
  seed(day_of_customers());
  // The JSON library throws by default when it writes text that is not UTF-8, so one such record
  // could cost the whole list. Its time puts it second, behind 孙八.
  seed({{.name = std::string("坏\xff\xfe名"), .time = "2025-03-10 14:30:00", .scenario = std::string("\xc3")}});
  auto c = get_json("/api/customers");
  ASSERT_EQ(c["customers"].size(), 6u);
  // The two bad bytes become one replacement character each, and the text around them survives.
  EXPECT_EQ(c["customers"][1]["客户名字"], std::string("坏\xEF\xBF\xBD\xEF\xBF\xBD名"));
}

TEST_F(DashboardTest, MissingPageTemplateFailsOnlyThatRequest) {
  app_.set_page_template(home_.root() / "no-such-page.html");
  auto res = get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  // The reply names the file that could not be read, and the API routes go on working.
  EXPECT_NE(json::parse(res->body).value("error", "").find("no-such-page.html"), std::string::npos) << res->body;
  EXPECT_EQ(get_json("/api/platforms"), json::array());
}

// A chat log the routes cannot read (its table gone, the file damaged, a
// folder in its place, its folder replaced by a file) is answered 503 with
// the reason in "error", never a bare failure; the server goes on.
TEST_F(DashboardTest, AChatLogThatCannotBeReadIsAnsweredWithItsReason) {
  namespace fs = std::filesystem;
  const fs::path db = lq::utils::chatlog_db_path();
  // The make step damages a freshly created database; the reason is text that the error must
  // contain after its common beginning.
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* reason;
  };
  const Case cases[] = {
      {"no table", [&] { lq::utils::Db(db).exec("DROP TABLE chatlog"); }, "no such table"},
      {"not a database", [&] { std::ofstream(db, std::ios::binary) << std::string(4096, '\x5a'); }, "文件不是数据库"},
      {"a folder in its place",
       [&] {
         // The file has to go first, since a directory cannot be created under a name that is
         // taken.
         fs::remove(db);
         fs::create_directory(db);
       },
       "无法打开数据库文件"},
      {"its folder replaced by a file",
       [&] {
         fs::remove_all(db.parent_path());
         std::ofstream(db.parent_path()) << "x";
       },
       "无法打开数据库文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears whatever the case before left, be it a folder or a plain file, so that the cases do
    // not depend on their order.
    fs::remove_all(db.parent_path());
    fs::create_directories(db.parent_path());
    lq::utils::create_chatlog_table();
    c.make();
    for (const char* path : {"/api/customers", "/api/statistics", "/api/platforms", "/api/scenarios",
                             "/api/chat_history/a"}) {
      auto res = get(path);
      ASSERT_TRUE(res) << path;
      EXPECT_EQ(res->status, 503) << path;
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << path;
      const std::string error = json::parse(res->body).value("error", "");
      EXPECT_EQ(error.rfind("聊天记录数据库无法读取", 0), 0u) << path << ": " << error;
      EXPECT_NE(error.find(c.reason), std::string::npos) << path << ": " << error;
    }
    fs::remove_all(db.parent_path());
  }
  // With the database back in place the same running server must answer normally again.
  fs::create_directories(db.parent_path());
  lq::utils::create_chatlog_table();
  EXPECT_EQ(get_json("/api/platforms"), json::array());
}

TEST_F(DashboardTest, ServesTheChartLibrary) {
  auto res = get("/static/chart.umd.js");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << "chart library at " << lq::web::chart_library_path();
  // Large enough to rule out a short error text served with status 200.
  EXPECT_GT(res->body.size(), 10000u);
  EXPECT_NE(res->body.find("Chart"), std::string::npos);
  app_.set_chart_library(home_.root() / "none.js");
  res = get("/static/chart.umd.js");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  // A path that climbs out of the static folder is not found.
  res = get("/static/../data/deploy.json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

TEST_F(DashboardTest, RoutesAnswerWhileReceptionWrites) {
  seed(day_of_customers());
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    // The reader's number is copied because the loop changes it while the threads run; the rest is
    // shared by reference and outlives them, as they are joined below. Odd readers ask for
    // statistics, even ones for customers.
    readers.emplace_back([&, r] {
      httplib::Client c("127.0.0.1", port_);
      const char* path = r % 2 ? "/api/statistics?time_range=30d" : "/api/customers?time_range=30d";
      while (!done) {
        auto res = c.Get(path);
        if (!res || res->status != 200) ++failures;
      }
    });
  }
  ::testing::internal::CaptureStdout();
  for (int i = 0; i < 200; ++i)
    lq::utils::insert_chat_record("写入" + std::to_string(i % 7), "千牛 店A", "答", "问", i % 40, std::nullopt,
                                  std::string("2025-03-10 12:00:00"));
  ::testing::internal::GetCapturedStdout();
  // Set only after the last write, so the readers keep asking throughout. Joining them first makes
  // the failure count final.
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  // The 200 records written at 12:00 plus the eight seeded ones that lie within the last 24 hours.
  EXPECT_EQ(get_json("/api/statistics")["basic_stats"]["消息总量"], 208);
}

TEST(DashboardServerTest, APortInUseIsAnError) {
  TempDataHome home;
  lq::web::App first;
  int port = first.bind("127.0.0.1", 0);
  std::thread t([&] { first.listen(); });
  // Binding must fail (a shared port would split the requests between two
  // servers), and so must run(), instead of serving.
  lq::web::App second;
  ASSERT_THROW(second.bind("127.0.0.1", port), std::runtime_error);
  lq::web::App third;
  // Unlike bind, run goes on to serve and returns only when stopped, so taking the port here would
  // hang the test instead of failing it.
  EXPECT_THROW(third.run("127.0.0.1", port), std::runtime_error);
  first.stop();
  t.join();
}

TEST(DashboardServerTest, StopEndsRunFromAnotherThread) {
  TempDataHome home;
  lq::web::App a;
  // Stop may come before, while or after the server starts listening.
  std::thread t([&] { a.run("127.0.0.1", 0); });
  // Nothing waits for the thread to begin, so a stop that comes early has to be remembered;
  // otherwise the join would never return.
  a.stop();
  t.join();
  lq::web::App b;
  b.set_config("PAGE_TITLE", "x");
  EXPECT_EQ(b.config("PAGE_TITLE"), "x");
  // A key that was never set gives the caller's fallback. No bind is needed to use the
  // configuration.
  EXPECT_EQ(b.config("OTHER", "y"), "y");
}

}  // namespace
}  // namespace lq::testing
