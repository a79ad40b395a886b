// What a web console's pass costs, in WebDriver commands and in time, on
// each console's fixture pages in headless Chromium: an idle pass (nobody
// waits) and a pass that serves one buyer, with 0, 20 and 200 conversations
// listed above the waiting one. Run by hand:
//
//   xvfb-run -a tests/adapters/web_console/web_passes_bench [passes [subject]]
//
// (`subject`: only the consoles whose name begins so, "JD" say).
//
// With LQ_BENCH_COMMANDS set, every measured pass lists its commands.
//
// Every serve draws the page afresh first, so the elements the console
// keeps from one pass to the next are gone, and each costs a second call to
// be looked up again (the conversation list, the message list, the send
// box; a console that keeps its page would spare those).
//
// Besides each console as it usually shows: Douyin shop with the waiting
// buyer's label ticking ("5分47秒") every second, and every 5 ms (faster than
// the commands of a pass, so that every serve meets a row that changed since
// the list was read), each console with a label inside the message list
// ticking every 5 ms (so that every press meets a list whose markup changed
// since its look), and JD without a product panel. A serve whose reply was
// not pressed, or went twice, is said below its line.
//
// Times are wall-clock; every wait of the consoles runs on virtual time, so
// they hold the commands and the work between them, not the fixed pauses.
// The anchor of each console is one bare command (the page title) on the
// same browser in the same run: a pass's time is also given as a multiple of
// it. "typing" counts the commands that type the reply (two per line: the
// keys and the box read after them, which also confirms the conversation;
// what the box held before was read by the send box's test). "cpu ms" is
// the program's own work in the pass (the CPU time of its thread: the
// commands' transport, the captures parsed and read), without the
// browser's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapters/web_console/three_consoles.h"
#include "webdriver/client.h"

namespace {

using lq::test::ConsoleEnv;
using lq::test::FixtureServer;
using ojson = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
namespace pdd = lq::test::pdd;
namespace dd = lq::test::doudian;
namespace jd = lq::test::jd;

const char* kShop = "测试店铺";

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A console under measure: how its page shows n answered conversations,
// with or without one waiting buyer below them.
struct Subject {
  lq::test::ConsoleKind kind;
  std::function<ojson(int answered, bool waiting)> state;
};

const char* kQuestion = "可以开发票吗";

// Eleven messages of the waiting buyer's conversation, the newest a
// question.
std::vector<std::string> pdd_messages() {
  std::vector<std::string> m = {pdd::notice("当前用户来自 商品详情页 碎花连衣裙 ￥59.00"),
                                pdd::buyer(pdd::product_card("碎花连衣裙"))};
  for (int i = 0; i < 4; ++i) {
    m.push_back(pdd::buyer_text("第" + std::to_string(i) + "个问题，这件有货吗"));
    m.push_back(pdd::seller_text("有的，亲"));
  }
  m.push_back(pdd::buyer_text(kQuestion));
  return m;
}

ojson pdd_state(int answered, bool waiting) {
  ojson rows = ojson::array();
  for (int i = 0; i < answered; ++i)
    rows.push_back({{"cls", "already-unreply"}, {"name", "买家" + std::to_string(i)}, {"msgs", pdd_messages()}});
  if (waiting) rows.push_back({{"cls", "unreply"}, {"name", "等待的买家"}, {"msgs", pdd_messages()}});
  return {{"name", kShop}, {"rows", rows}};
}

ojson doudian_messages() {
  ojson m = ojson::array();
  m.push_back({{"kind", "notice"}, {"lines", {"用户正在查看商品，来自电商小助手的推荐", "夏季连衣裙 长款", "￥99.00"}}});
  m.push_back({{"kind", "card"}, {"lines", {"来自电商小助手的推荐", "夏季连衣裙 长款", "￥99.00"}}});
  for (int i = 0; i < 4; ++i) {
    m.push_back({{"kind", "text"}, {"text", "第" + std::to_string(i) + "个问题，这件有货吗"}});
    m.push_back({{"kind", "text"}, {"text", "有的，亲"}, {"me", true}});
  }
  m.push_back({{"kind", "text"}, {"text", kQuestion}});
  return m;
}

ojson doudian_state(int answered, bool waiting) {
  ojson rows = ojson::array();
  for (int i = 0; i < answered; ++i) rows.push_back({{"name", "买家" + std::to_string(i)}, {"wait", ""}});
  if (waiting) rows.push_back({{"name", "等待的买家"}, {"wait", "2分钟"}});
  return {{"name", kShop}, {"rows", rows}, {"messages", doudian_messages()}};
}

// The waiting buyer's label ticks every `tick_ms`.
std::function<ojson(int, bool)> doudian_ticking(int tick_ms) {
  return [tick_ms](int answered, bool waiting) {
    ojson s = doudian_state(answered, waiting);
    if (waiting) s["rows"].back() = {{"name", "等待的买家"}, {"wait_s", 347}};
    s["tick_ms"] = tick_ms;
    return s;
  };
}

ojson jd_messages() {
  ojson m = ojson::array();
  m.push_back({{"kind", "card"}, {"title", "商品A"}});
  m.push_back({{"kind", "card"}, {"title", "商品B"}, {"me", true}});
  for (int i = 0; i < 4; ++i) {
    m.push_back({{"kind", "text"}, {"text", "第" + std::to_string(i) + "个问题，这件有货吗"}});
    m.push_back({{"kind", "text"}, {"text", "有的，亲"}, {"me", true}});
  }
  m.push_back({{"kind", "text"}, {"text", kQuestion}});
  return m;
}

ojson jd_state(int answered, bool waiting) {
  ojson rows = ojson::array();
  for (int i = 0; i < answered; ++i) rows.push_back({{"name", "买家" + std::to_string(i)}, {"mark", ""}});
  if (waiting) rows.push_back({{"name", "等待的买家"}, {"mark", "reply"}});
  return {{"name", kShop}, {"rows", rows}, {"panel", "商品C\n¥59.00"}, {"messages", jd_messages()}};
}

ojson jd_without_panel(int answered, bool waiting) {
  ojson s = jd_state(answered, waiting);
  s.erase("panel");
  return s;
}

struct Cost {
  double commands = 0;
  double most = 0;  // commands of the dearest pass
  double typing = 0;
  double ms = 0;
  double cpu_ms = 0;  // the program's own work: the CPU time of the thread that makes the pass
};

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The median cost of `passes` passes, each after `before` (not measured).
Cost measure(ConsoleEnv& env, lq::adapters::WebConsoleBase& console, lq::webdriver::CommandCounter& counter,
             int passes, const std::function<void()>& before) {
  std::vector<double> commands, typing, ms, cpu;
  for (int i = 0; i < passes; ++i) {
    before();
    counter.reset();
    const auto t0 = Clock::now();
    const double c0 = thread_cpu_ms();
    console.check();
    cpu.push_back(thread_cpu_ms() - c0);
    ms.push_back(ms_since(t0));
    const auto cmds = counter.commands();
    commands.push_back(static_cast<double>(cmds.size()));
    const auto keys = std::count_if(cmds.begin(), cmds.end(), [](const std::string& c) {
      return c.size() > 6 && c.compare(c.size() - 6, 6, "/value") == 0;
    });
    typing.push_back(2.0 * static_cast<double>(keys));
    if (std::getenv("LQ_BENCH_COMMANDS"))
      for (const std::string& c : cmds) std::printf("    %s\n", c.c_str());
  }
  (void)env;
  return {median(commands), *std::max_element(commands.begin(), commands.end()), median(typing), median(ms),
          median(cpu)};
}

void run(const Subject& s, int passes) {
  ConsoleEnv env;
  // the name read, the login saved, the caches filled
  std::unique_ptr<lq::adapters::WebConsoleBase> console =
      lq::test::start_console(env, s.kind, kShop, s.state(0, false));
  lq::webdriver::Edge& browser = *console->drivers.at(0);

  lq::webdriver::CommandCounter counter(browser);
  std::vector<double> anchor;
  for (int i = 0; i < 21; ++i) {
    const auto t0 = Clock::now();
    browser.title();
    anchor.push_back(ms_since(t0));
  }
  const double one = median(anchor);
  std::printf("\n%s (anchor: one command %.2f ms)\n", s.kind.name.c_str(), one);
  std::printf("%-6s %-6s %9s %6s %7s %9s %8s %7s\n", "pass", "listed", "commands", "most", "typing", "ms", "x anchor",
              "cpu ms");

  for (int n : {0, 20, 200}) {
    auto show = [&](bool waiting) {
      env.server.set_state(kShop, s.state(n, waiting));
      FixtureServer::render(browser);
    };
    show(false);
    console->check();  // the list looked up again after the new drawing
    const Cost idle = measure(env, *console, counter, passes, [] {});
    std::printf("%-6s %-6d %9.0f %6.0f %7.0f %9.1f %8.1f %7.2f\n", "idle", n, idle.commands, idle.most, idle.typing,
                idle.ms, idle.ms / one, idle.cpu_ms);
    const Cost serve = measure(env, *console, counter, passes, [&] {
      show(true);
      env.reset();
    });
    if (env.server.texts("sent").size() != 1) std::printf("  (the buyer was not answered once)\n");
    if (!env.lines_with("消息在发送时一直在变化").empty()) std::printf("  (a reply was not pressed)\n");
    std::printf("%-6s %-6d %9.0f %6.0f %7.0f %9.1f %8.1f %7.2f\n", "serve", n, serve.commands, serve.most,
                serve.typing, serve.ms, serve.ms / one, serve.cpu_ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto& kinds = lq::test::three_consoles();
  // A console showing something else.
  auto variant = [](Subject s, const std::string& name, std::function<ojson(int, bool)> state) {
    s.kind.name = name;
    s.state = std::move(state);
    return s;
  };
  // A label inside the message list ticking every 5 ms.
  auto list_ticking = [](std::function<ojson(int, bool)> state) {
    return [state](int answered, bool waiting) {
      ojson s = state(answered, waiting);
      s["tick_list"] = 5;
      return s;
    };
  };
  const Subject pinduoduo{kinds.at(0), pdd_state}, douyin{kinds.at(1), doudian_state}, jingdong{kinds.at(2), jd_state};
  const std::vector<Subject> subjects = {
      pinduoduo,
      variant(pinduoduo, "Pinduoduo, a label ticks inside the message list", list_ticking(pdd_state)),
      douyin,
      variant(douyin, "Douyin shop, the waiting label ticks every second", doudian_ticking(1000)),
      variant(douyin, "Douyin shop, the waiting label ticks every 5 ms", doudian_ticking(5)),
      variant(douyin, "Douyin shop, a label ticks inside the message list", list_ticking(doudian_state)),
      jingdong,
      variant(jingdong, "JD, a label ticks inside the message list", list_ticking(jd_state)),
      variant(jingdong, "JD without a product panel", jd_without_panel),
  };
  std::printf("Web console passes, %d passes each (medians)\n", passes);
  const std::string only = argc > 2 ? argv[2] : "";
  for (const Subject& s : subjects)
    if (s.kind.name.rfind(only, 0) == 0) run(s, passes);
  return 0;
}
