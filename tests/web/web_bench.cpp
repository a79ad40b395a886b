// Dashboard and chat-record timings on a year of records (1,000,000 rows):
// one insert by a reception thread, the statistics and the customer pages
// of the whole year, of 30 days and of a day, each through the real
// connection path (HTTP for the routes), beside the same figures asked of
// the database in plain SQL (the "HandSql" anchors). Route timings carry
// the process's CPU time per request (server and client, counter cpu_ms).
//
//   web_bench [--records=N] [--data=DIR] [--rss | --slow | --idle | --startup] [--benchmark_* options]
// --data keeps the generated database in DIR and reuses it on the next run.
// --startup measures the start-up's table making and check of the
// summaries against the records (create_chatlog_table on a database whose
// summaries agree), five times.
// --rss measures memory instead: the resident size when idle, after 200
// requests of the dashboard's routes from 8 clients at once (which read the
// answers and drop them, in a process of their own), at its peak meanwhile,
// and 2 s after them.
// --slow measures one client's request latency beside 100 hostile
// connections of each kind in turn (each reopened as soon as the server
// drops it): trickling their headers, trickling a body, announcing a body
// they never send; against the same client alone.
// --idle runs the server with its open-file limit at 256 and measures the
// same client's latency beside 600 idle connections (clients in a process
// of their own): held as they are, then each opened again as soon as the
// server drops it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "proc_status.h"
#include "raw_socket.h"
#include "utils/chatlog_tools.h"
#include "web/chatlog.h"
#include "web/queries.h"
#include "web/time_range.h"

namespace {

namespace fs = std::filesystem;
using lq::utils::Db;

struct World {
  fs::path home;
  std::unique_ptr<lq::web::App> app;
  std::thread server;
  int port = 0;
};
World* world = nullptr;
// The dashboard's port, in this process or in the clients' own.
int server_port = 0;

std::string local_text(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// A year of reception up to now: customers of very different activity on
// eight shop accounts, reply times of a few seconds to a minute, now and then
// a scenario, and one buyer in 200 given up (recorded without a reply).
void generate(long records) {
  const char* platforms[] = {"千牛 旗舰店客服", "千牛 二店", "拼多多 小店", "抖店 官方店",
                             "京东 自营客服", "闲鱼 二手铺", "微信 客服号", "拼多多 二店"};
  const char* scenarios[] = {"退货退款", "命中关键词：差评", "索要联系方式", "催发货"};
  const char* questions[] = {"这款有现货吗？什么时候能发货呀", "能便宜点吗？买两件有优惠吗", "发什么快递，几天能到上海",
                             "尺码怎么选，身高170体重65公斤", "我要退货，质量和描述不符", "可以开发票吗？公司抬头"};
  const char* answers[] = {"亲，有现货的，今天下单今天就能发货哦，一般两到三天送达。",
                           "亲，目前已经是活动价啦，两件以上再享九五折优惠呢。",
                           "默认发云雀快递，江浙沪一般次日达，其他地区两到三天。",
                           "建议您选择L码，穿着会比较合身，如有需要可以提供尺码表。",
                           "非常抱歉给您带来不好的体验，已为您登记售后，专员会尽快联系您。",
                           "可以的亲，下单时备注发票抬头和税号，我们会随货寄出。"};
  std::mt19937_64 rng(20251217);
  // Zipf-like activity: a few regulars, many one-off buyers.
  std::uniform_real_distribution<double> u(0, 1);
  const long customers = std::max(10L, records / 16);
  const std::time_t now = std::time(nullptr);
  const std::time_t start = now - 365L * 86400;

  Db db(lq::utils::chatlog_db_path());
  lq::utils::Transaction tx(db);
  auto ins = db.prepare(
      "INSERT INTO chatlog (客户名字, 时间, 所在平台, ai回复, 客户问题, 本次回复所用时间, 参考的知识, 情景监控结果) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  for (long i = 0; i < records; ++i) {
    const long c = static_cast<long>(std::pow(u(rng), 2.2) * customers);
    const std::time_t t = start + static_cast<std::time_t>((365.0 * 86400) * i / records);
    std::string name = "买家" + std::to_string(100000 + c);
    const int q = static_cast<int>(rng() % 6);
    ins.bind(1, name)
        .bind(2, local_text(t))
        .bind(3, platforms[c % 8])
        .bind(4, i % 200 == 7 ? std::string() : std::string(answers[q]))
        .bind(5, questions[q])
        .bind(6, 2.0 + std::pow(u(rng), 1.8) * 58.0)
        .bind(7, i % 3 == 0 ? std::optional<std::string>("商品知识：发货时间与快递说明") : std::nullopt)
        .bind(8, i % 23 == 0 ? std::string(scenarios[i % 4]) : std::string());
    ins.run();
    ins.reset();
  }
  tx.commit();
}

}  // namespace

namespace {

httplib::Client client() {
  httplib::Client c("127.0.0.1", world->port);
  c.set_read_timeout(60, 0);
  return c;
}

// CPU time of the whole process (every thread), in milliseconds.
double process_cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

void get_route(benchmark::State& state, const std::string& path, const httplib::Headers& headers = {}) {
  auto c = client();
  const double cpu0 = process_cpu_ms();
  for (auto _ : state) {
    auto res = c.Get(path.c_str(), headers);
    if (!res || res->status != 200) {
      state.SkipWithError(("request failed: " + path).c_str());
      break;
    }
    benchmark::DoNotOptimize(res->body.data());
  }
  state.counters["cpu_ms"] = benchmark::Counter((process_cpu_ms() - cpu0) / static_cast<double>(state.iterations()));
}

// The whole year of the generated records as a custom range: from the day a
// year before today to today.
std::string year_range() {
  const std::time_t now = std::time(nullptr);
  auto day = [](std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return std::string(buf);
  };
  return day(now - 365L * 86400) + "," + day(now);
}

// Pages of the year's customer list, 10 a page: the first, the middle one
// and the last.
std::int64_t year_pages() {
  static std::int64_t pages = -1;
  if (pages < 0) {
    auto c = client();
    auto res = c.Get(("/api/customers?page=1&page_size=10&time_range=" + year_range()).c_str());
    pages = res && res->status == 200 ? nlohmann::json::parse(res->body)["pagination"]["totalPages"].get<std::int64_t>()
                                      : 1;
    std::cerr << "customer pages of the year: " << pages << std::endl;
  }
  return pages;
}

std::int64_t page_of(benchmark::State& state) {
  switch (state.range(0)) {
    case 0: return 1;
    case 1: return std::max<std::int64_t>(1, year_pages() / 2);
    default: return year_pages();
  }
}

// One record as a reception thread writes it: its own connection, one
// transaction, the console line (sent to /dev/null while measuring).
void BM_InsertChatRecord(benchmark::State& state) {
  std::fflush(stdout);
  std::cout.flush();
  int saved = ::dup(1);
  int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  long i = 0;
  for (auto _ : state) {
    lq::utils::insert_chat_record("买家" + std::to_string(900000 + (i++ % 5000)), "千牛 旗舰店客服",
                                  "亲，有现货的，今天下单今天就能发货哦。", "这款有现货吗？", 6.5);
  }
  std::cout.flush();
  ::dup2(saved, 1);
  ::close(null);
  ::close(saved);
}
BENCHMARK(BM_InsertChatRecord)->Unit(benchmark::kMicrosecond);

void BM_Statistics30dHourly(benchmark::State& state) { get_route(state, "/api/statistics?time_range=30d"); }
BENCHMARK(BM_Statistics30dHourly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Statistics30dDaily(benchmark::State& state) {
  get_route(state, "/api/statistics?time_range=30d&granularity=day");
}
BENCHMARK(BM_Statistics30dDaily)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Statistics24h(benchmark::State& state) { get_route(state, "/api/statistics"); }
BENCHMARK(BM_Statistics24h)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CustomersPage24h(benchmark::State& state) { get_route(state, "/api/customers?page=1&page_size=10"); }
BENCHMARK(BM_CustomersPage24h)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CustomersPage30d(benchmark::State& state) {
  get_route(state, "/api/customers?time_range=30d&page=3&page_size=10");
}
BENCHMARK(BM_CustomersPage30d)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CustomersPage30dPlatform(benchmark::State& state) {
  get_route(state, "/api/customers?time_range=30d&page=1&page_size=10&platform=%E6%8B%BC%E5%A4%9A%E5%A4%9A%20%E5%B0%8F%E5%BA%97");
}
BENCHMARK(BM_CustomersPage30dPlatform)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChatHistory(benchmark::State& state) {
  get_route(state, "/api/chat_history/%E4%B9%B0%E5%AE%B6100000");
}
BENCHMARK(BM_ChatHistory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Platforms(benchmark::State& state) { get_route(state, "/api/platforms"); }
BENCHMARK(BM_Platforms)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole year: statistics by day and by hour, and the customer list's
// first, middle and last page (Arg 0, 1, 2).
void BM_StatisticsYearDaily(benchmark::State& state) {
  get_route(state, "/api/statistics?granularity=day&time_range=" + year_range());
}
BENCHMARK(BM_StatisticsYearDaily)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StatisticsYearHourly(benchmark::State& state) {
  get_route(state, "/api/statistics?time_range=" + year_range());
}
BENCHMARK(BM_StatisticsYearHourly)->Unit(benchmark::kMillisecond)->UseRealTime();

// As a browser asks: compressed replies accepted.
void BM_StatisticsYearHourlyBrowser(benchmark::State& state) {
  get_route(state, "/api/statistics?time_range=" + year_range(), {{"Accept-Encoding", "gzip, deflate, br"}});
}
BENCHMARK(BM_StatisticsYearHourlyBrowser)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CustomersYearPage(benchmark::State& state) {
  get_route(state, "/api/customers?page_size=10&page=" + std::to_string(page_of(state)) + "&time_range=" + year_range());
}
BENCHMARK(BM_CustomersYearPage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the dashboard page asks besides: the customers of each platform and
// of the scenarios over the year (one row, for the total).
void BM_CustomersYearPlatformTotal(benchmark::State& state) {
  get_route(state, "/api/customers?page=1&page_size=1&platform=%E6%8B%BC%E5%A4%9A%E5%A4%9A%20%E5%B0%8F%E5%BA%97"
                   "&time_range=" + year_range());
}
BENCHMARK(BM_CustomersYearPlatformTotal)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CustomersYearAnyScenarioTotal(benchmark::State& state) {
  get_route(state, "/api/customers?page=1&page_size=1&scenario=%E8%A7%A6%E5%8F%91%E8%BF%87%E6%83%85%E6%99%AF%E7%9B%91%E6%8E%A7"
                   "&time_range=" + year_range());
}
BENCHMARK(BM_CustomersYearAnyScenarioTotal)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchors: the same figures asked in plain SQL, each statement stepped
// through all its rows, on a connection of their own per request.
lq::web::TimeRange range_of(const char* text);

void run_all(Db& db, const std::string& sql, const lq::web::TimeRange& r, std::int64_t offset = 0) {
  auto q = db.prepare(sql);
  q.bind(1, r.start_text).bind(2, r.end_text);
  if (sql.find("?3") != std::string::npos) q.bind(3, offset);
  while (q.step()) benchmark::DoNotOptimize(q.text_view(0).data());
}

void BM_HandSqlStatisticsYearDaily(benchmark::State& state) {
  const auto r = range_of(year_range().c_str());
  const char* where = " FROM chatlog WHERE 时间 BETWEEN ?1 AND ?2";
  for (auto _ : state) {
    auto db = lq::utils::open_chatlog_db();
    run_all(db, std::string("SELECT COUNT(DISTINCT 客户名字), COUNT(*), AVG(本次回复所用时间)") + where, r);
    run_all(db, std::string("SELECT substr(时间, 1, 10) AS k, COUNT(*), AVG(本次回复所用时间)") + where + " GROUP BY k", r);
    run_all(db,
            std::string("SELECT CASE WHEN 本次回复所用时间 <= 10 THEN 0 WHEN 本次回复所用时间 <= 15 THEN 1 "
                        "WHEN 本次回复所用时间 <= 20 THEN 2 WHEN 本次回复所用时间 <= 25 THEN 3 "
                        "WHEN 本次回复所用时间 <= 30 THEN 4 ELSE 5 END AS b, COUNT(*)") +
                where + " GROUP BY b",
            r);
    run_all(db, std::string("SELECT 客户名字, COUNT(*) AS n") + where + " GROUP BY 客户名字 ORDER BY n DESC LIMIT 10", r);
    run_all(db,
            std::string("SELECT CASE WHEN n <= 5 THEN 0 WHEN n <= 10 THEN 1 WHEN n <= 15 THEN 2 WHEN n <= 20 THEN 3 "
                        "WHEN n <= 25 THEN 4 WHEN n <= 30 THEN 5 ELSE 6 END AS b, COUNT(*) FROM "
                        "(SELECT COUNT(*) AS n") +
                where + " GROUP BY 客户名字) GROUP BY b",
            r);
  }
}
BENCHMARK(BM_HandSqlStatisticsYearDaily)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HandSqlCustomersYearPage(benchmark::State& state) {
  const auto r = range_of(year_range().c_str());
  const std::int64_t offset = (page_of(state) - 1) * 10;
  for (auto _ : state) {
    auto db = lq::utils::open_chatlog_db();
    run_all(db,
            "SELECT 客户名字, MAX(时间) AS last, AVG(本次回复所用时间), group_concat(DISTINCT 情景监控结果) "
            "FROM chatlog WHERE 时间 BETWEEN ?1 AND ?2 GROUP BY 客户名字 ORDER BY last DESC LIMIT 10 OFFSET ?3",
            r, offset);
    run_all(db, "SELECT COUNT(DISTINCT 客户名字) FROM chatlog WHERE 时间 BETWEEN ?1 AND ?2", r);
  }
}
BENCHMARK(BM_HandSqlCustomersYearPage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same work without HTTP, on this thread (its CPU time is the
// route's own cost, whatever else the machine is doing).
lq::web::TimeRange range_of(const char* text) {
  return lq::web::time_range_rule(text, lq::web::to_local_seconds(std::chrono::system_clock::now()));
}

void BM_StatisticsQuery30d(benchmark::State& state) {
  const auto range = range_of("30d");
  for (auto _ : state) {
    auto db = lq::utils::open_chatlog_db();
    benchmark::DoNotOptimize(lq::web::detail::statistics(db, range, true));
  }
}
BENCHMARK(BM_StatisticsQuery30d)->Unit(benchmark::kMillisecond);

void BM_StatisticsQueryYear(benchmark::State& state) {
  const auto range = range_of(year_range().c_str());
  for (auto _ : state) {
    auto db = lq::utils::open_chatlog_db();
    benchmark::DoNotOptimize(lq::web::detail::statistics(db, range, state.range(0) == 1));
  }
}
BENCHMARK(BM_StatisticsQueryYear)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CustomersQuery(benchmark::State& state) {
  const auto range = range_of(state.range(0) == 1 ? "24h" : state.range(0) == 7 ? "7d" : "30d");
  lq::web::detail::CustomerFilter f;
  f.page = 2;
  for (auto _ : state) {
    auto db = lq::utils::open_chatlog_db();
    benchmark::DoNotOptimize(lq::web::detail::customers(db, range, f));
  }
}
BENCHMARK(BM_CustomersQuery)->Arg(1)->Arg(7)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_PlatformsQuery(benchmark::State& state) {
  for (auto _ : state) {
    auto db = lq::utils::open_chatlog_db();
    benchmark::DoNotOptimize(lq::web::detail::platforms(db));
  }
}
BENCHMARK(BM_PlatformsQuery)->Unit(benchmark::kMicrosecond);

using bench::status_kib;

// The 200 requests of --rss from 8 clients at once, which read the
// answers and drop them; the number that failed.
int rss_clients(int port) {
  const char* routes[] = {"/api/statistics?time_range=30d", "/api/statistics?time_range=30d&granularity=day",
                          "/api/customers?time_range=30d&page=3&page_size=10", "/api/customers?page=1&page_size=10",
                          "/api/chat_history/%E4%B9%B0%E5%AE%B6100000", "/api/platforms", "/api/scenarios"};
  std::vector<std::thread> clients;
  std::atomic<int> next{0}, failed{0};
  for (int c = 0; c < 8; ++c)
    clients.emplace_back([&] {
      httplib::Client cl("127.0.0.1", port);
      cl.set_read_timeout(60, 0);
      for (int i; (i = next++) < 200;) {
        size_t bytes = 0;
        auto res = cl.Get(routes[i % 7], [&](const char*, size_t n) {
          bytes += n;
          return true;
        });
        if (!res || res->status != 200 || bytes == 0) ++failed;
      }
    });
  for (auto& t : clients) t.join();
  return failed.load();
}

// The clients run in a process of their own (this program with
// --rss-clients=PORT): what is measured is the server alone.
void memory_after_requests(const char* self) {
  std::printf("idle: VmRSS %ld KiB\n", status_kib("VmRSS:"));
  std::fflush(stdout);
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak from here on
  const std::string arg = "--rss-clients=" + std::to_string(world->port);
  char* child_argv[] = {const_cast<char*>(self), const_cast<char*>(arg.c_str()), nullptr};
  pid_t pid = -1;
  int status = -1;
  const auto t0 = std::chrono::steady_clock::now();
  if (::posix_spawn(&pid, self, nullptr, nullptr, child_argv, environ) != 0 || ::waitpid(pid, &status, 0) != pid) {
    std::printf("cannot start the clients\n");
    return;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const int failed = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::printf("after 200 requests in %.2f s (%d failed): VmRSS %ld KiB, VmHWM %ld KiB\n", seconds, failed,
              status_kib("VmRSS:"), status_kib("VmHWM:"));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::printf("2 s later: VmRSS %ld KiB\n", status_kib("VmRSS:"));
  std::fflush(stdout);
}


struct Latencies {
  std::vector<double> ms;
  int failed = 0;
};

// One client asking /api/platforms over a new connection each time, as
// fast as it is answered, for `seconds`.
Latencies one_client(double seconds) {
  Latencies out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    httplib::Client c("127.0.0.1", server_port);
    c.set_connection_timeout(30, 0);
    c.set_read_timeout(30, 0);
    const auto t0 = std::chrono::steady_clock::now();
    auto res = c.Get("/api/platforms");
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (res && res->status == 200) {
      out.ms.push_back(ms);
    } else {
      ++out.failed;
    }
  }
  return out;
}

void print_latencies(const char* label, Latencies l) {
  std::sort(l.ms.begin(), l.ms.end());
  auto at = [&](double q) { return l.ms.empty() ? 0.0 : l.ms[std::min(l.ms.size() - 1, static_cast<size_t>(q * l.ms.size()))]; };
  std::printf("%-34s %6zu answered, %3d failed; p50 %7.2f ms, p99 %7.2f ms, max %7.2f ms\n", label, l.ms.size(), l.failed,
              at(0.5), at(0.99), l.ms.empty() ? 0.0 : l.ms.back());
  std::fflush(stdout);
}

// `hostile` connections that open with `start` and then send `tick` every
// second, each opened again as soon as the server drops it unless
// `held_only`, beside one ordinary client.
void beside(const char* label, const std::string& start, const std::string& tick, double seconds, int hostile_count = 100,
            bool held_only = false) {
  const int kHostile = hostile_count;
  std::atomic<bool> done{false};
  std::atomic<long> reopened{0};
  std::thread hostile([&] {
    std::vector<int> fds(kHostile, -1);
    auto open_one = [&](int& fd) {
      fd = raw_socket::connect_to(server_port);
      if (fd >= 0) ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    };
    for (int& fd : fds) open_one(fd);
    auto next_tick = std::chrono::steady_clock::now();
    while (!done) {
      const bool tick_due = std::chrono::steady_clock::now() >= next_tick;
      if (tick_due) next_tick += std::chrono::seconds(1);
      for (int& fd : fds) {
        if (fd >= 0) {
          pollfd p{fd, POLLIN, 0};
          char c;
          if (::poll(&p, 1, 0) > 0 && ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0) {
            if (held_only) continue;
            ::close(fd);
            fd = -1;
          } else if (tick_due && !tick.empty()) {
            ::send(fd, tick.data(), tick.size(), MSG_NOSIGNAL);
          }
        }
        if (fd < 0 && !held_only) {
          open_one(fd);
          ++reopened;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double cpu0 = process_cpu_ms();
  Latencies with = one_client(seconds);
  const double cpu = process_cpu_ms() - cpu0;
  done = true;
  hostile.join();
  print_latencies(label, with);
  std::printf("  hostile connections reopened after the server dropped them: %ld; process CPU %.0f ms in %.0f s\n",
              reopened.load(), cpu, seconds);
  std::fflush(stdout);
}

void startup_check() {
  std::vector<double> seconds;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    lq::utils::create_chatlog_table();
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    std::printf("  create_chatlog_table: %.3f s\n", seconds.back());
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("start-up check: min %.3f s, median %.3f s, max %.3f s\n", seconds.front(), seconds[2], seconds.back());
  std::fflush(stdout);
}

void slow_clients() {
  constexpr double kSeconds = 15;
  print_latencies("alone:", one_client(kSeconds));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server_port) + "\r\n";
  beside("beside 100 slow-header connections:", "GET /api/platforms HTTP/1.1\r\n" + host, "X-Slow: 1\r\n", kSeconds);
  beside("beside 100 body tricklers:", "POST /api/platforms HTTP/1.1\r\n" + host + "Content-Length: 60000\r\n\r\n",
         std::string(100, 'x'), kSeconds);
  beside("beside 100 bodiless POSTs:", "POST /api/platforms HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\n", "",
         kSeconds);
}

// The clients of --idle, in a process of their own (this program with
// --idle-clients=PORT), which takes back the open-file limit the server
// was given.
int idle_clients(int port) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  server_port = port;
  constexpr double kSeconds = 10;
  print_latencies("alone:", one_client(kSeconds));
  beside("beside 600 idle connections held:", "", "", kSeconds, 600, true);
  beside("beside 600 idle, reopened:", "", "", kSeconds, 600);
  return 0;
}

void idle_connections(const char* self) {
  const std::string arg = "--idle-clients=" + std::to_string(server_port);
  char* child_argv[] = {const_cast<char*>(self), const_cast<char*>(arg.c_str()), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, self, nullptr, nullptr, child_argv, environ) != 0 || ::waitpid(pid, nullptr, 0) != pid)
    std::printf("cannot start the clients\n");
}

}  // namespace

int main(int argc, char** argv) {
  long records = 1000000;
  std::string data_dir;
  bool rss = false, slow = false, idle = false, startup = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rss-clients=", 14) == 0) return rss_clients(std::atoi(argv[i] + 14));
    if (std::strncmp(argv[i], "--idle-clients=", 15) == 0) return idle_clients(std::atoi(argv[i] + 15));
    if (std::strcmp(argv[i], "--idle") == 0) {
      idle = true;
      continue;
    }
    if (std::strcmp(argv[i], "--rss") == 0) {
      rss = true;
      continue;
    }
    if (std::strcmp(argv[i], "--slow") == 0) {
      slow = true;
      continue;
    }
    if (std::strcmp(argv[i], "--startup") == 0) {
      startup = true;
      continue;
    }
    if (std::strncmp(argv[i], "--records=", 10) == 0) {
      records = std::atol(argv[i] + 10);
    } else if (std::strncmp(argv[i], "--data=", 7) == 0) {
      data_dir = argv[i] + 7;
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());

  World w;
  world = &w;
  const bool keep = !data_dir.empty();
  w.home = keep ? fs::absolute(data_dir) : fs::temp_directory_path() / ("lq-web-bench-" + std::to_string(::getpid()));
  fs::create_directories(w.home);
  ::setenv("XDG_DATA_HOME", w.home.c_str(), 1);
  fs::create_directories(lq::utils::chatlog_db_path().parent_path());
  const bool reuse = keep && fs::exists(lq::utils::chatlog_db_path());
  // At start: the table, and the summaries checked against the records (or
  // built, for a database of an earlier form).
  const auto opened = std::chrono::steady_clock::now();
  lq::utils::create_chatlog_table();
  std::cerr << "create_chatlog_table: "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count() << " s" << std::endl;

  if (reuse) {
    std::cerr << "reusing " << lq::utils::chatlog_db_path() << " (its records end when it was made)" << std::endl;
  } else {
    auto t0 = std::chrono::steady_clock::now();
    generate(records);
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::cerr << "generated " << records << " records over a year in " << secs << " s ("
              << fs::file_size(lq::utils::chatlog_db_path()) / (1024 * 1024) << " MiB)" << std::endl;
  }

  if (idle) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 256;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  w.app = std::make_unique<lq::web::App>();
  w.port = w.app->bind("127.0.0.1", 0);
  server_port = w.port;
  w.server = std::thread([&] { w.app->listen(); });

  if (startup) {
    startup_check();
  } else if (rss) {
    memory_after_requests(argv[0]);
  } else if (slow) {
    slow_clients();
  } else if (idle) {
    idle_connections(argv[0]);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();

  w.app->stop();
  w.server.join();
  std::error_code ec;
  if (!keep) fs::remove_all(w.home, ec);
  return 0;
}
