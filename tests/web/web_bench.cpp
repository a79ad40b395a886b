// Dashboard and chat-record timings on a year of records (1,000,000 rows):
// one insert by a reception thread, the statistics of 30 days and a page of
// customers, each through the real connection path (HTTP for the routes).
//
//   web_bench [--records=N] [--data=DIR] [--rss] [--benchmark_* options]
// --data keeps the generated database in DIR and reuses it on the next run.
// --rss measures memory instead: the resident size when idle, after 200
// requests of the dashboard's routes from 8 clients at once, and a moment
// after them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>

#include <httplib.h>

#include "proc_status.h"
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

std::string local_text(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// A year of reception up to now: customers of very different activity on
// eight shop accounts, reply times of a few seconds to a minute, now and then
// a scenario.
void generate(long records) {
  const char* platforms[] = {"千牛 旗舰店客服", "千牛 二店", "拼多多 小店", "抖店 官方店",
                             "京东 自营客服", "闲鱼 二手铺", "微信 客服号", "拼多多 二店"};
  const char* scenarios[] = {"退货退款", "命中关键词：差评", "索要联系方式", "催发货"};
  const char* questions[] = {"这款有现货吗？什么时候能发货呀", "能便宜点吗？买两件有优惠吗", "发什么快递，几天能到上海",
                             "尺码怎么选，身高170体重65公斤", "我要退货，质量和描述不符", "可以开发票吗？公司抬头"};
  const char* answers[] = {"亲，有现货的，今天下单今天就能发货哦，一般两到三天送达。",
                           "亲，目前已经是活动价啦，两件以上再享九五折优惠呢。",
                           "默认发中通快递，江浙沪一般次日达，其他地区两到三天。",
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
        .bind(4, answers[q])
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

void get_route(benchmark::State& state, const std::string& path) {
  auto c = client();
  for (auto _ : state) {
    auto res = c.Get(path.c_str());
    if (!res || res->status != 200) {
      state.SkipWithError(("request failed: " + path).c_str());
      break;
    }
    benchmark::DoNotOptimize(res->body.data());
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

// The same work without HTTP, on this thread (its CPU time is the
// route's own cost, whatever else the machine is doing).
lq::web::TimeRange range_of(const char* text) {
  return lq::web::time_range_rule(text, lq::web::to_local_seconds(std::chrono::system_clock::now()));
}

void BM_StatisticsQuery30d(benchmark::State& state) {
  const auto range = range_of("30d");
  for (auto _ : state) {
    auto db = lq::utils::open_chatlog_db();
    benchmark::DoNotOptimize(lq::web::detail::statistics(db, range, true).dump(-1, ' ', true));
  }
}
BENCHMARK(BM_StatisticsQuery30d)->Unit(benchmark::kMillisecond);

void BM_CustomersQuery(benchmark::State& state) {
  const auto range = range_of(state.range(0) == 1 ? "24h" : state.range(0) == 7 ? "7d" : "30d");
  lq::web::detail::CustomerFilter f;
  f.page = 2;
  for (auto _ : state) {
    auto db = lq::utils::open_chatlog_db();
    benchmark::DoNotOptimize(lq::web::detail::customers(db, range, f).dump(-1, ' ', true));
  }
}
BENCHMARK(BM_CustomersQuery)->Arg(1)->Arg(7)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_PlatformsQuery(benchmark::State& state) {
  for (auto _ : state) {
    auto db = lq::utils::open_chatlog_db();
    benchmark::DoNotOptimize(lq::web::detail::platforms(db).dump());
  }
}
BENCHMARK(BM_PlatformsQuery)->Unit(benchmark::kMicrosecond);

using bench::status_kib;

void memory_after_requests() {
  const char* routes[] = {"/api/statistics?time_range=30d", "/api/statistics?time_range=30d&granularity=day",
                          "/api/customers?time_range=30d&page=3&page_size=10", "/api/customers?page=1&page_size=10",
                          "/api/chat_history/%E4%B9%B0%E5%AE%B6100000", "/api/platforms", "/api/scenarios"};
  std::printf("idle: VmRSS %ld KiB\n", status_kib("VmRSS:"));
  std::vector<std::thread> clients;
  std::atomic<int> next{0}, failed{0};
  for (int c = 0; c < 8; ++c)
    clients.emplace_back([&] {
      auto cl = client();
      for (int i; (i = next++) < 200;) {
        auto res = cl.Get(routes[i % 7]);
        if (!res || res->status != 200) ++failed;
      }
    });
  for (auto& t : clients) t.join();
  std::printf("after 200 requests (%d failed): VmRSS %ld KiB, VmHWM %ld KiB\n", failed.load(),
              status_kib("VmRSS:"), status_kib("VmHWM:"));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::printf("2 s later: VmRSS %ld KiB\n", status_kib("VmRSS:"));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  long records = 1000000;
  std::string data_dir;
  bool rss = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rss") == 0) {
      rss = true;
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
  lq::utils::create_chatlog_table();

  if (reuse) {
    std::cerr << "reusing " << lq::utils::chatlog_db_path() << " (its records end when it was made)" << std::endl;
  } else {
    auto t0 = std::chrono::steady_clock::now();
    generate(records);
    auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::cerr << "generated " << records << " records over a year in " << secs << " s ("
              << fs::file_size(lq::utils::chatlog_db_path()) / (1024 * 1024) << " MiB)" << std::endl;
  }

  w.app = std::make_unique<lq::web::App>();
  w.port = w.app->bind("127.0.0.1", 0);
  w.server = std::thread([&] { w.app->listen(); });

  if (rss) {
    memory_after_requests();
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
