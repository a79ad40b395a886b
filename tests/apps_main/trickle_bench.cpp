// A service that trickles, one byte every 2 s (an answer that would take
// minutes), with the program's own deadlines (run by hand under an X
// server, not a test):
//
//   xvfb-run -a build-dir/tests/apps_main/trickle_bench [--trickle-ms=N]
//
// For a sign-in, a whole-record save and a chat answer, each through the
// tests' proxy in front of the stand-in: how long the exchange took (its
// deadline ends it) and the longest time the GUI's event loop went without
// a turn meanwhile (a timer every 10 ms measures it). The sign-in and the
// save run off the GUI thread as the windows run them (widgets'
// run_exchange over the main window); the chat answer runs where
// reception runs it, on a thread of its own.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/deploy.h"
#include "fault_proxy.h"
#include "gui_helpers.h"
#include "params/params.h"
#include "params/settings_changes.h"
#include "requset_data/req.h"
#include "standin/standin.h"
#include "tk/app.h"
#include "widgets/exchange.h"

namespace {

using Clock = std::chrono::steady_clock;
using lq::test::Break;
using lq::test::BreakSpec;

struct Figures {
  double took_s = 0;
  double longest_gap_ms = 0;
};

// Runs `exchange` off the GUI thread over the main window and measures.
Figures measure(const std::function<void()>& exchange) {
  bool done = false;
  const auto t0 = Clock::now();
  lq::widgets::run_exchange(lq::tk::root(), {}, exchange, [&] { done = true; });
  Figures f;
  f.longest_gap_ms = gui_test::longest_gap_while([&] { return !done; }, 600) * 1000;
  f.took_s = std::chrono::duration<double>(Clock::now() - t0).count();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int trickle_ms = 2000;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--trickle-ms=", 13) == 0) trickle_ms = std::atoi(argv[i] + 13);

  namespace fs = std::filesystem;
  const fs::path home = fs::temp_directory_path() / ("trickle_bench_" + std::to_string(::getpid()));
  fs::create_directories(home);
  ::setenv("XDG_DATA_HOME", (home / "xdg").c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);

  const char* src = std::getenv("LQ_SOURCE_DIR");
  lq::config::Deploy deploy = lq::config::Deploy::load(std::string(src ? src : ".") + "/data/deploy.json");
  lq::config::set_current(deploy);
  lq::standin::Server server(lq::standin::Server::Options{});
  server.start();
  lq::test::FaultProxy proxy(server.port());
  deploy.set("account_base_url", proxy.base_url());
  deploy.set("fastgpt_base_url", proxy.base_url());
  lq::config::set_current(deploy);
  lq::tk::App app;

  lq::Params::Options o;
  o.request = std::make_shared<lq::requset_data::LocalRequest>(deploy);
  o.default_records = false;
  o.start_sync_thread = false;
  o.agent_file_path = (home / "info").string();
  lq::Params params(std::move(o));
  params.saved_username.set(server.demo_username());
  params.saved_password.set(lq::Params::hash_str(server.demo_password()));

  std::printf("a byte every %d ms\n", trickle_ms);
  BreakSpec spec{Break::trickle, "/login"};
  spec.trickle_ms = trickle_ms;
  proxy.breaks(spec);
  Figures f = measure([&] { params.sign_in_saved(); });
  std::printf("sign-in (deadline 5 s for its first call): %.1f s, the GUI's longest wait %.0f ms\n", f.took_s,
              f.longest_gap_ms);

  proxy.clear();
  if (!params.sign_in_saved().done()) {
    std::fprintf(stderr, "the sign-in failed\n");
    return 1;
  }
  spec.path = "/savesettings";
  proxy.breaks(spec);
  lq::params::SettingsChanges edit;
  edit.keywords = nlohmann::ordered_json::parse(R"([{"no":"1","key_words":"慢","msg":"慢"}])");
  f = measure([&] { params.save_settings_with(edit); });
  std::printf("save (deadline 5 s for the write, then a read-back): %.1f s, the GUI's longest wait %.0f ms\n",
              f.took_s, f.longest_gap_ms);

  spec.path = "/api/v1/chat/completions";
  spec.times = -1;  // the backup model's request trickles too
  proxy.breaks(spec);
  bool answered = false;
  const auto t0 = Clock::now();
  std::thread reception([&] {
    params.request->ask_answer(server.demo_app_key(), R"({"question": "怎么退货？", "ai_model": "m"})", "bench");
    lq::tk::App::post([&] { answered = true; });
  });
  const double gap = gui_test::longest_gap_while([&] { return !answered; }, 600) * 1000;
  reception.join();
  std::printf("chat answer and its backup (deadline 30 s each): %.1f s, the GUI's longest wait %.0f ms\n",
              std::chrono::duration<double>(Clock::now() - t0).count(), gap);
  lq::widgets::end_exchanges();
  proxy.clear();
  server.stop();
  fs::remove_all(home);
  return 0;
}
