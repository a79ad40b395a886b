// The stand-in storing knowledge entries in batches of 200, on a database
// file as a local run keeps it:
//  - database time: Store::add_entries of one batch (one transaction), and
//    for comparison the same 200 entries committed one by one;
//  - round trip: pushData of a batch through the program's client, from the
//    request to the reply read.
// Run by hand from the project root (it reads data/deploy.json):
//   build/tests/standin/standin_push_bench [batches]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/deploy.h"
#include "requset_data/req.h"
#include "standin/internal.h"
#include "standin/standin.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ojson = nlohmann::ordered_json;
using Rows = std::vector<std::pair<std::string, std::string>>;

// The labels passed to `report` spell out 200 as text, so a new batch size has to be changed there
// too.
constexpr int kBatch = 200;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Each text ends in round and index, so item 7 of `batch(3)` ends in "3-7" and no two rows of a
// batch are equal. The callers start at round 0, 1000 and 2000, which keeps the first two ranges
// apart in their shared store for up to 1000 rounds.
Rows batch(int round) {
  Rows rows;
  for (int i = 0; i < kBatch; ++i) {
    std::string n = std::to_string(round) + "-" + std::to_string(i);
    rows.emplace_back("这款衣服有现货吗，什么时候发货？" + n,
                      "亲，现货充足，下午四点前付款当天发货，江浙沪一般一到两天到货，其他地区三到五天。" + n);
  }
  return rows;
}

// Takes the times by value because it sorts them; the caller's vector keeps its order. `ms` must
// not be empty, since both `ms.size() - 1` and `ms.back()` rely on a last element.
void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  // The index is q times the count, cut to a whole number and held to the last element. With 50
  // times the median is element 25 and p90 element 45; with one time both are element 0.
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
  std::printf("%-44s n=%3zu  median %8.2f ms  p90 %8.2f ms  max %8.2f ms\n", what, ms.size(), at(0.5), at(0.9),
              ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  // `atoi` gives 0 for text that is not a number, and `max` lifts that to one round, so `report`
  // gets at least one time.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  // `mkdtemp` writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/lq_push_bench_XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);

  {
    // The block ends the store's life before the service starts and before the directory is
    // removed.
    lq::standin::detail::Store store((dir / "store.db").string());
    std::vector<double> whole, one_by_one;
    for (int r = 0; r < rounds; ++r) {
      const Rows rows = batch(r);
      // The rows are built before the clock starts, so only the storing is timed.
      auto t = Clock::now();
      store.add_entries("bench", rows);
      whole.push_back(ms_since(t));
    }
    // Capped at 10 rounds, because each one costs 200 commits where the loop above needs one.
    for (int r = 0; r < std::min(rounds, 10); ++r) {
      const Rows rows = batch(1000 + r);
      auto t = Clock::now();
      // `{row}` is a batch of one entry, so each call commits by itself.
      for (const auto& row : rows) store.add_entries("bench", {row});
      one_by_one.push_back(ms_since(t));
    }
    report("database: 200 entries, one transaction", whole);
    report("database: 200 entries, a commit each", one_by_one);
  }

  {
    lq::standin::Server::Options o;
    o.db_path = (dir / "service.db").string();
    lq::standin::Server server(o);
    server.start();
    lq::config::Deploy deploy = lq::config::current();  // the same request-signature words
    deploy.set("account_base_url", server.base_url());
    deploy.set("fastgpt_base_url", server.base_url());
    lq::LocalRequest client(deploy);
    const std::string user = server.demo_username();
    // The client is handed the hash of the password, not the password itself.
    ojson login = client.login(user, lq::LocalRequest::hash_str(server.demo_password()));
    ojson record = client.get_user_data(user, login.value("token", ""));
    if (!record.is_object()) {
      std::fprintf(stderr, "the demo account did not sign in\n");
      return 1;
    }
    const std::string key = record.value("general_apikey", "");
    const std::string collection = record["datasets"][0].value("collection_id", "");
    std::vector<double> trips;
    for (int r = 0; r < rounds; ++r) {
      ojson entries = ojson::array();
      for (const auto& [q, a] : batch(2000 + r)) entries.push_back({{"q", q}, {"a", a}});
      auto t = Clock::now();
      ojson got = client.add_qa_datas(key, collection, entries);
      trips.push_back(ms_since(t));
      // A reply without a `code` reads as 0 and so counts as a failure; only 1 means stored.
      if (got.value("code", 0) != 1) {
        std::fprintf(stderr, "batch %d not stored: %s\n", r, got.dump().c_str());
        return 1;
      }
    }
    report("round trip: pushData of 200 entries", trips);
    // The server's database lies in `dir`, so it is stopped before the directory is deleted.
    server.stop();
  }
  fs::remove_all(dir);
  return 0;
}
