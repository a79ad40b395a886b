// Real time of the QianNiu reception step on the simulated client, on the
// sim's virtual clock: the idle probe (no notice shown) and the canonical
// step (notice, reading, model answer from a double, sending, record).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "adapters/qianniu/qianniu.h"
#include "adapters/qianniu/sim_qianniu.h"
#include "params/params.h"
#include "scripts/core_fixture.h"
#include "test_params.h"

namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using lq::test::qianniu::SimQianNiu;

// The adapter keeps a pointer to log, which is declared after it and would therefore be destroyed
// first. The explicit resets in the destructor end the adapter while log is still alive.
struct World {
  fs::path root;
  std::shared_ptr<lq::platform::SimBackend> sim = std::make_shared<lq::platform::SimBackend>(1920, 1080);
  std::unique_ptr<lq::params::Params> params;
  std::unique_ptr<SimQianNiu> client;
  std::unique_ptr<lq::adapters::qianniu::QianNiu> adapter;
  lq::CapturingLogger log;

  World() {
    // mkdtemp fills in the X characters in place, which needs a writable array.
    char tmpl[] = "/tmp/qianniu_bench_XXXXXX";
    root = fs::path(mkdtemp(tmpl));
    setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    lq::platform::install(sim);
    auto o = lq::test::test_params_options();
    o.service = std::make_shared<lq::scripts::testing::FakeService>();
    o.clock = sim->clock();
    params = std::make_unique<lq::params::Params>(o);
    params->local_account.set("demo");
    // Discovery runs inside the adapter's constructor and gives up once the stop flag is set, so
    // the flag is cleared beforehand.
    params->stop_flag = false;
    params->mynames.set({"小王"});
    params->goods_settings.set(ojson::parse(R"([
      {"full_title":"默认","dataset_name":"默认库","format_title":"","key_words":"","api_key":"key-default"},
      {"full_title":"夏季T恤","dataset_name":"衣服","format_title":"T恤","key_words":"","api_key":"key-clothes"}])"));
    client = std::make_unique<SimQianNiu>(*sim);
    lq::scripts::CoreOptions c;
    c.remote = std::make_shared<lq::scripts::testing::FakeRemote>();
    c.clock = sim->clock().get();
    c.logger = &log;
    c.desktop_dir = root;
    c.media_dir = root;
    c.deploy_rewrite_key = "";
    // Records are accepted with whatever arguments and dropped, so they don't pile up over the
    // iterations.
    c.record_writer = [](auto&&...) {};
    adapter = std::make_unique<lq::adapters::qianniu::QianNiu>(*params, c);
  }
  // Users go before what they use: the adapter refers to params, the client to the sim, and the
  // backend is uninstalled after both.
  ~World() {
    adapter.reset();
    client.reset();
    params.reset();
    lq::platform::install(nullptr);
    fs::remove_all(root);
  }
};

void BM_IdleProbe(benchmark::State& state) {
  // Built outside the loop, so neither the discovery nor the set-up of the directories is timed.
  World w;
  for (auto _ : state) benchmark::DoNotOptimize(w.adapter->check_unread_by_notion());
}
BENCHMARK(BM_IdleProbe);

void BM_CanonicalStep(benchmark::State& state) {
  World w;
  for (auto _ : state) {
    // Building the conversation is kept out of the measured time; the clock runs again just before
    // the probe.
    state.PauseTiming();
    // Without this the conversation would grow by five entries per iteration and later steps would
    // have more to read than earlier ones.
    w.client->clear_conversation();
    w.client->show_notice([&] {
      w.client->entry_note("夏季T恤");
      w.client->buyer_text("在吗");
      w.client->seller_text("您好");
      w.client->product_card("夏季T恤");
      w.client->buyer_text("有L码吗");
    });
    state.ResumeTiming();
    // A missed notice skips the reply and lowers the counter below. `sent` is not cleared between
    // iterations, so one sent piece per step gives exactly 1.
    if (w.adapter->check_unread_by_notion()) w.adapter->reply();
  }
  // Every step answered its buyer.
  state.counters["answers"] = static_cast<double>(w.client->sent.size()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CanonicalStep)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
