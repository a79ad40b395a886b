// The file-tag splitter on hostile replies: n unclosed "<文件>" tags (800 KB
// at 100,000), n tags each cut by a line feed before one closing tag at the
// end, and n complete tags of missing files.
//
//   file_tags_bench [--benchmark_* options]
#include <benchmark/benchmark.h>

#include <string>

#include "tools/text.h"

namespace {

std::string repeat(const std::string& piece, int64_t n) {
  std::string s;
  s.reserve(piece.size() * static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) s += piece;
  return s;
}

void run(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(lq::tools::split_string_by_file_tag(text));
  state.SetComplexityN(state.range(0));
  state.counters["KB"] = static_cast<double>(text.size()) / 1e3;
}

void BM_UnclosedTags(benchmark::State& state) { run(state, repeat("<文件>", state.range(0))); }
BENCHMARK(BM_UnclosedTags)->RangeMultiplier(10)->Range(1000, 1'000'000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_TagsCutByLineFeeds(benchmark::State& state) {
  run(state, repeat("<文件>x\n", state.range(0)) + "</文件>");
}
BENCHMARK(BM_TagsCutByLineFeeds)->RangeMultiplier(10)->Range(1000, 1'000'000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_TagsOfMissingFiles(benchmark::State& state) {
  run(state, repeat("<文件>/nonexistent/a.png</文件>", state.range(0)));
}
BENCHMARK(BM_TagsOfMissingFiles)->RangeMultiplier(10)->Range(1000, 100'000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
