// The idle tray probe on the simulated client: CPU time of one probe, with
// the pixel reads and the (virtual) sleep it costs as counters.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "adapters/wechat/sim_wechat.h"
#include "adapters/wechat/wechat.h"
#include "base/logger.h"
#include "params/params.h"
#include "test_params.h"

namespace {

namespace fs = std::filesystem;

void BM_IdleTrayProbe(benchmark::State& state) {
  char tmpl[] = "/tmp/wechat_bench_XXXXXX";
  // mkdtemp writes the generated name over the XXXXXX, so tmpl has to be a writable array and not
  // a pointer to a literal.
  fs::path root = ::mkdtemp(tmpl);
  ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
  ::setenv("HOME", root.c_str(), 1);
  auto sim = std::make_shared<lq::platform::SimBackend>();
  lq::platform::install(sim);
  {
    lq::test::wechat::SimWeChat client(*sim);
    client.add_chat("小张");
    auto o = lq::test::test_params_options();
    o.clock = sim->clock();
    lq::params::Params params(std::move(o));
    params.logger->set_target(std::make_shared<lq::CapturingLogger>());
    lq::adapters::wechat::WeChat adapter(params);
    // Counters and start time are taken after the adapter is built, so pixel reads or sleeps
    // during construction stay out of the per-probe averages.
    sim->reset_query_counts();
    const auto t0 = sim->clock()->now();
    size_t probes = 0;
    for (auto _ : state) {
      benchmark::DoNotOptimize(adapter.check_unread());
      ++probes;
    }
    // Sleeping shows up here as movement of the simulated clock, apart from the CPU time the
    // benchmark measures.
    const double slept = std::chrono::duration<double>(sim->clock()->now() - t0).count();
    state.counters["pixel_reads_per_probe"] = static_cast<double>(sim->query_counts().captures) / probes;
    state.counters["virtual_sleep_s_per_probe"] = slept / probes;
  }
  // The adapter, params and client went out of scope with the block above, so they are gone before
  // the backend is uninstalled and the directory removed.
  lq::platform::install(nullptr);
  fs::remove_all(root);
}
BENCHMARK(BM_IdleTrayProbe);

}  // namespace

BENCHMARK_MAIN();
