// The test chat window over a long conversation: the cost of adding one
// line at 20 and at 200 rows (Google Benchmark), then the resident memory
// after three rounds of 40 exchanges, each round ended with "清除上下文",
// and with a chat of 200 rows before and after it is cleared.
// Needs an X display:  xvfb-run -a build/tests/apps_monitor/chat_window_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "apps/monitor/chat_test_frame.h"
#include "base/clock.h"
#include "config/deploy.h"
#include "params/params.h"
#include "requset_data/req.h"
#include "scripts/test_chat.h"
#include "tk/app.h"
#include "tk/widget.h"

namespace {

namespace fs = std::filesystem;

lq::apps::monitor::ChatTestFrame* frame = nullptr;

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return -1;
}

void fill(size_t rows) {
  frame->chat->clear();
  for (size_t i = 0; i < rows; ++i)
    frame->chat->append_line(i % 2 ? "你：亲，有现货的，今天下单今天就能发货哦。" : "客户：这款有现货吗？什么时候能发货呀");
  lq::tk::App::get().update();
}

// One line appended (the GUI draws it at once) and laid out; the line is
// taken away again outside the timing.
void BM_AddOneLine(benchmark::State& state) {
  fill(static_cast<size_t>(state.range(0)));
  auto& app = lq::tk::App::get();
  for (auto _ : state) {
    frame->chat->append_line("客户：再问一下，发什么快递，几天能到上海？");
    app.update();
    state.PauseTiming();
    auto lines = frame->chat->talk_history();
    frame->chat->remove_line(lines.size() - 1, lines.back());
    app.update();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_AddOneLine)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

// Three rounds of 40 exchanges: the buyer's line from the window, the
// reply from a listener thread (as the test platform sends it), then the
// history cleared.
void rounds_of_exchanges() {
  auto& app = lq::tk::App::get();
  frame->chat->clear();
  app.update();
  std::printf("RSS before the rounds: %ld KiB\n", status_kib("VmRSS:"));
  for (int round = 1; round <= 3; ++round) {
    for (int i = 0; i < 40; ++i) {
      frame->chat->buyer_says("第" + std::to_string(i) + "个问题：这款有现货吗？什么时候能发货呀");
      std::thread listener([&] { frame->chat->append_line("你：亲，有现货的，今天下单今天就能发货哦。"); });
      listener.join();
      while (frame->bubble_labels.size() < frame->chat->talk_history().size()) app.do_one_event(false);
      app.update();
    }
    frame->chat->clear();
    app.update();
    std::printf("RSS after round %d (80 lines, then cleared): %ld KiB\n", round, status_kib("VmRSS:"));
  }
  std::fflush(stdout);
}

// A chat of 200 rows drawn and then cleared, three times: the memory the
// rows took should come back each time.
void clear_long_chat() {
  auto& app = lq::tk::App::get();
  frame->chat->clear();
  app.update();
  std::printf("RSS with an empty chat: %ld KiB\n", status_kib("VmRSS:"));
  for (int round = 1; round <= 3; ++round) {
    // As a conversation comes: the window draws each line before the next.
    for (size_t i = 0; i < 200; ++i) {
      frame->chat->append_line(i % 2 ? "你：亲，有现货的，今天下单今天就能发货哦。" : "客户：这款有现货吗？什么时候能发货呀");
      app.update();
    }
    std::printf("RSS with 200 rows (round %d): %ld KiB (%zu rows built, %s commands)\n", round, status_kib("VmRSS:"), frame->chat_view.children().size(), app.call({"llength", "[info commands ::lq::cb*]"}).c_str());
    frame->chat->clear();
    app.update();
    std::printf("RSS after clearing them: %ld KiB\n", status_kib("VmRSS:"));
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  fs::path home = fs::temp_directory_path() / ("lq-chat-bench-" + std::to_string(::getpid()));
  fs::create_directories(home);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  {
    lq::tk::App app;
    app.call({"wm", "geometry", ".", "900x700+0+0"});
    lq::config::Deploy deploy;
    lq::Params::Options o;
    o.request = std::make_shared<lq::LocalRequest>(deploy);
    o.clock = std::make_shared<lq::FakeClock>();
    o.device_id = [] { return std::string("AA:BB:CC:DD:EE:01"); };
    o.default_records = false;
    o.agent_file_path = (home / "info").string();
    o.start_sync_thread = false;
    lq::Params params(std::move(o));
    lq::tk::Widget top = lq::tk::toplevel(lq::tk::root());
    {
      lq::apps::monitor::ChatTestFrame chat(top, params);
      frame = &chat;
      app.update();
      clear_long_chat();
      benchmark::RunSpecifiedBenchmarks();
      rounds_of_exchanges();
      frame = nullptr;
    }
    top.destroy();
    app.update();
  }
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
