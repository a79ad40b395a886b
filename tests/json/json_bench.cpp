// The gate for JSON from outside on hostile sizes: an object of many members
// (the gate's parse against ordered_json's own), and a text of white space.
//
//   json_bench [--benchmark_* options]
#include <benchmark/benchmark.h>

#include <string>

#include "json/limits.h"

namespace {

std::string members(int64_t n) {
  std::string text = "{";
  for (int64_t i = 0; i < n; ++i) text += "\"key" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text.back() = '}';
  return text;
}

void BM_ParseOutside(benchmark::State& state) {
  const std::string text = members(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(lq::json::parse_outside(text));
  state.SetComplexityN(state.range(0));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ParseOutside)->RangeMultiplier(10)->Range(1000, 1'000'000)->Unit(benchmark::kMillisecond)->Complexity();

// ordered_json's own parse, for comparison: each new key is looked up in
// every key before it.
void BM_OrderedJsonParse(benchmark::State& state) {
  const std::string text = members(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_OrderedJsonParse)->RangeMultiplier(2)->Range(5000, 40000)->Unit(benchmark::kMillisecond)->Complexity();

// nlohmann::json (a std::map per object), for comparison.
void BM_MapJsonParse(benchmark::State& state) {
  const std::string text = members(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MapJsonParse)->RangeMultiplier(10)->Range(1000, 1'000'000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_RefuseWhiteSpace(benchmark::State& state) {
  const std::string text = "[" + std::string(50u << 20, ' ') + "]";
  for (auto _ : state) benchmark::DoNotOptimize(lq::json::parse_outside_or_discarded(text));
}
BENCHMARK(BM_RefuseWhiteSpace)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
