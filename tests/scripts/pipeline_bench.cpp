// One pass of the reply pipeline without its remote calls: readers, keyword
// rules, knowledge-base choice, product-information quoting, the question
// document, replacement and scenario keywords, at growing rule counts.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "params/params.h"
#include "scripts/context.h"
#include "scripts/flow_tools.h"
#include "scripts/kb_choice.h"
#include "scripts/question_doc.h"
#include "scripts/rules.h"

namespace {

using ojson = nlohmann::ordered_json;
using namespace lq::scripts;

struct Data {
  std::vector<std::string> talk;
  std::vector<std::string> links;
  ojson keywords = ojson::array(), goods = ojson::array(), defaults = ojson::array(), datasets = ojson::array(),
        replace = ojson::array(), emo = ojson::array();
};

Data make(int n, lq::params::Params& params) {
  Data d;
  const int relations = n / 10, history = n / 50;
  for (int i = 0; i < history; ++i)
    d.talk.push_back(i % 2 ? "你：您好，这款商品今天可以发货，请放心购买" + std::to_string(i)
                           : "客户：请问这个商品的尺码偏大还是偏小呢" + std::to_string(i));
  d.talk.push_back("客户：我想问一下第" + std::to_string(n) + "号商品有没有现货");
  d.links = {"商品标题0", "商品标题1", "商品标题" + std::to_string(relations - 1)};
  for (int i = 0; i < n; ++i) {
    d.keywords.push_back({{"no", i + 1},
                          {"key_words", "关键词甲" + std::to_string(i) + "，关键词乙" + std::to_string(i)},
                          {"match_way", i % 3 == 0 ? "包含" : (i % 3 == 1 ? "等于" : "同时包含")},
                          {"img_path", ""},
                          {"msg", "回复" + std::to_string(i)},
                          {"goods", "全部商品"}});
  }
  ojson info = ojson::array();
  info.push_back({{"format_titles", {"*"}}, {"info", "本店所有商品七天无理由退换"}, {"index", 0}});
  for (int i = 1; i < n; ++i)
    info.push_back({{"format_titles", {"商品短标题" + std::to_string(i)}}, {"info", "材质棉，尺码S到XL"}, {"index", i}});
  params.links_info.set(info);
  d.goods.push_back({{"full_title", "默认"}, {"dataset_name", "默认库"}, {"format_title", ""}, {"key_words", ""}, {"api_key", "k"}});
  for (int i = 1; i < relations; ++i)
    d.goods.push_back({{"full_title", "商品标题" + std::to_string(i)},
                       {"dataset_name", "库" + std::to_string(i % 20)},
                       {"format_title", "商品短标题" + std::to_string(i)},
                       {"key_words", "款式" + std::to_string(i) + "，型号" + std::to_string(i)},
                       {"api_key", "key" + std::to_string(i)}});
  d.defaults.push_back({{"nick_name", "未指定时使用"}, {"dataset_name", "默认库"}, {"api_key", "k"}});
  for (int i = 0; i < 20; ++i)
    d.datasets.push_back({{"dataset_name", "库" + std::to_string(i)}, {"model", "m"}, {"system_prompt", "提示"}, {"dataset_id", "id"}});
  for (int i = 0; i < 50; ++i)
    d.replace.push_back({{"no", i}, {"key_words", "词" + std::to_string(i) + "，字" + std::to_string(i)}, {"target_keyword", "换"}});
  for (int i = 0; i < 20; ++i)
    d.emo.push_back({{"no", i}, {"emo_content", "情景" + std::to_string(i)}, {"key_words", "投诉" + std::to_string(i) + "，差评" + std::to_string(i)}});
  return d;
}

void BM_PipelinePass(benchmark::State& state) {
  static std::unique_ptr<lq::params::Params> params = [] {
    static std::string dir = std::filesystem::temp_directory_path() / "scripts_bench_data";
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    lq::params::Params::Options o;
    o.default_records = false;
    o.start_sync_thread = false;
    o.device_id = [] { return std::string("bench"); };
    return std::make_unique<lq::params::Params>(o);
  }();
  const int n = static_cast<int>(state.range(0));
  Data d = make(n, *params);
  const PlatformProfile& p = profile(Platform::Tester);
  // The keyword list is prepared once per list version, as the reply core does.
  const KeywordRules prepared(d.keywords);
  for (auto _ : state) {
    QuestionText q = read_gust_question(p, d.talk);
    auto recent = read_talk_recent(p, d.talk);
    auto links = convert_watching_links(d.links, d.goods);
    DatasetState ds;
    auto key = get_key(q.gust_question, links, "小蓝", d.goods, d.defaults, d.datasets, p, ds);
    ojson quotes = params->get_quote_links_info(links);
    QuestionDocument doc{d.talk, links, q.gust_question, quotes, ds.system_prompt, ds.model, ds.dataset_id, q.qa_word};
    std::string encoded = encode_question_document(doc);
    KeywordResult kw = prepared.check_key_words(q.gust_question, links.back(), d.talk);
    std::string reply = replace_keywords("这是一条模型回复，词1和字2都会被替换", d.replace);
    recent.push_back("你：" + reply);
    auto hit = match_scenario_keywords(emo_keyword_text(q.gust_question), d.emo);
    std::string prompt = generate_emo_context(recent, "1，情景\n");
    benchmark::DoNotOptimize(encoded);
    benchmark::DoNotOptimize(kw);
    benchmark::DoNotOptimize(hit);
    benchmark::DoNotOptimize(prompt);
    benchmark::DoNotOptimize(key);
  }
  state.SetComplexityN(n);
}

// Preparing a keyword list: once per list version (after the seller saves
// the rules), not once per pass.
void BM_PrepareKeywordList(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ojson rules = ojson::array();
  for (int i = 0; i < n; ++i)
    rules.push_back({{"no", i + 1}, {"key_words", "关键词甲" + std::to_string(i) + "，关键词乙" + std::to_string(i)},
                     {"match_way", "包含"}, {"img_path", ""}, {"msg", "回复"}, {"goods", "全部商品"}});
  for (auto _ : state) {
    KeywordRules prepared(rules);
    benchmark::DoNotOptimize(prepared);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_PrepareKeywordList)->Arg(10000)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_PipelinePass)->Arg(2500)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMicrosecond)->Complexity();

// The steps of one pass at 10,000 rules and entries, one by one:
// 0 question, 1 viewed products, 2 knowledge-base choice, 3 product
// information quoting, 4 question document, 5 keyword rules unprepared,
// 6 keyword rules prepared.
void BM_Parts(benchmark::State& state) {
  static std::unique_ptr<lq::params::Params> params = [] {
    lq::params::Params::Options o;
    o.default_records = false;
    o.start_sync_thread = false;
    o.device_id = [] { return std::string("bench"); };
    return std::make_unique<lq::params::Params>(o);
  }();
  Data d = make(10000, *params);
  const PlatformProfile& p = profile(Platform::Tester);
  QuestionText q = read_gust_question(p, d.talk);
  auto links = convert_watching_links(d.links, d.goods);
  ojson quotes = params->get_quote_links_info(links);
  const KeywordRules prepared(d.keywords);
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0: { auto r = read_gust_question(p, d.talk); benchmark::DoNotOptimize(r); break; }
      case 1: { auto l = convert_watching_links(d.links, d.goods); benchmark::DoNotOptimize(l); break; }
      case 2: { DatasetState ds; auto l = links; auto k = get_key(q.gust_question, l, "x", d.goods, d.defaults, d.datasets, p, ds); benchmark::DoNotOptimize(k); break; }
      case 3: { ojson qq = params->get_quote_links_info(links); benchmark::DoNotOptimize(qq); break; }
      case 4: { QuestionDocument doc{d.talk, links, q.gust_question, quotes, "", "", "", q.qa_word}; auto e = encode_question_document(doc); benchmark::DoNotOptimize(e); break; }
      case 5: { auto kw = check_key_words(q.gust_question, d.keywords, links.back(), d.talk); benchmark::DoNotOptimize(kw); break; }
      case 6: { auto kw = prepared.check_key_words(q.gust_question, links.back(), d.talk); benchmark::DoNotOptimize(kw); break; }
    }
  }
}
BENCHMARK(BM_Parts)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
