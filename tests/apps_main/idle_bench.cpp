// The program's windows in this process with a test reception that waits
// for the buyer (run by hand under an X server, not a test):
//
//   xvfb-run -a build-dir/tests/apps_main/idle_bench [--idle=SECONDS]
//
// 1. Idle: the CPU time and the thread wake-ups of the process over --idle
//    seconds (60 by default) while the test platform listens and nothing
//    happens: the main window, the monitor and the test chat are open, the
//    dashboard, the synchronisation and the hot-key threads run.
// 2. Closing: the close button while reception idles, then what the entry
//    does after the main loop (every thread joined), timed; once with the
//    listener between passes and once with reception paused.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "apps/main/main_window.h"
#include "apps/main/parts.h"
#include "config/deploy.h"
#include "free_port.h"
#include "gui_helpers.h"
#include "proc_status.h"
#include "standin_deploy.h"
#include "params/params.h"
#include "requset_data/req.h"
#include "standin/standin.h"
#include "tk/app.h"
#include "tools/text.h"

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {


// Runs the event loop for `seconds` (it sleeps while nothing happens).
void run_loop(double seconds) {
  auto& app = lq::tk::App::get();
  bool done = false;
  app.after(static_cast<int>(seconds * 1000), [&] { done = true; });
  while (!done) app.do_one_event(true);
}

bool pump_until(const std::function<bool()>& cond, double seconds = 30) {
  auto& app = lq::tk::App::get();
  auto end = Steady::now() + std::chrono::duration<double>(seconds);
  while (!cond()) {
    if (Steady::now() > end) return false;
    if (!app.do_one_event(false)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct Program {
  std::unique_ptr<lq::Params> params;
  std::unique_ptr<lq::apps::MainWindow> mw;
};

// The main window as the entry builds it, signed in, with a test started.
bool start_test(Program& p, const fs::path& root, lq::standin::Server& server) {
  lq::Params::Options o;
  o.agent_file_path = (root / "info").string();
  p.params = std::make_unique<lq::Params>(std::move(o));
  lq::apps::MainWindow::Options mo;
  mo.title = p.params->title.get();
  mo.parts = lq::apps::program_parts();
  lq::apps::Ui ui;
  ui.info = ui.warning = ui.error = [](const lq::tk::Widget&, const std::string&, const std::string&) {};
  ui.notion = [](const lq::apps::NotionArgs&) {};
  ui.open_url = [](const std::string&) {};
  mo.ui = ui;
  p.mw = std::make_unique<lq::apps::MainWindow>(*p.params, std::move(mo));
  if (!pump_until([&] { return p.mw->ready(); })) return false;
  p.params->saved_username.set(server.demo_username());
  p.params->saved_password.set(lq::Params::hash_str(server.demo_password()));
  if (p.params->login_and_read_user_data() != std::optional<std::string>("登录成功")) return false;
  p.params->goods_settings.set(nlohmann::ordered_json::array(
      {{{"full_title", ""}, {"dataset_name", "演示店铺知识库"}, {"format_title", ""}, {"key_words", ""},
        {"api_key", server.demo_app_key()}}}));
  gui_test::press(p.mw->start_frame->test_button);
  return p.params->test_frame.load() != nullptr && !p.params->stop_flag.load();
}

// What closing the window does (the stop with its reason, the window marked
// closed), then the entry's own end: every thread joined. The root window
// itself stays for the next run; only its content goes.
double close_program(Program& p) {
  auto t0 = Steady::now();
  p.params->stop("已为您停止接待");
  p.params->main_window_closed = true;
  p.mw->shutdown();
  const double ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
  p.mw.reset();
  for (auto& w : lq::tk::root().children()) w.destroy();
  lq::tk::App::get().update();
  p.params.reset();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  double idle_seconds = 60;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--idle=", 7) == 0) idle_seconds = std::atof(argv[i] + 7);
  const char* src = std::getenv("LQ_SOURCE_DIR");
  const fs::path root = fs::temp_directory_path() / ("lq-idle-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "home");
  ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
  ::setenv("HOME", (root / "home").c_str(), 1);

  auto deploy = lq::config::Deploy::load(std::string(src ? src : ".") + "/data/deploy.json");
  lq::config::set_current(deploy);
  lq::standin::Server server(lq::standin::Server::Options{});
  server.start();
  lq::test::point_at_standin(deploy, server.base_url());
  deploy.set_int("dashboard_port", lq::test::free_port());
  lq::config::set_current(deploy);
  lq::tools::set_url_opener("true");
  {
    lq::tk::App app;
    Program p;
    if (!start_test(p, root, server)) {
      std::fprintf(stderr, "the test reception did not start\n");
      return 1;
    }
    run_loop(2);
    std::printf("idle from now (pid %d)\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    bench::ThreadTimes a = bench::thread_times();
    run_loop(idle_seconds);
    bench::ThreadTimes b = bench::thread_times();
    const double cpu = (b.cpu_ns - a.cpu_ns) / 1e6;
    std::printf("idle, the test platform listening, %.0f s: CPU %.1f ms (%.4f %%), %.1f wake-ups/s, %d threads\n",
                idle_seconds, cpu, cpu / (idle_seconds * 10), (b.wakeups - a.wakeups) / idle_seconds, b.threads);
    std::fflush(stdout);

    close_program(p);

    // Closing, five times each way; the stop may come at any moment of the
    // listener's wait.
    for (bool paused : {false, true}) {
      double worst = 0, sum = 0;
      for (int r = 0; r < 5; ++r) {
        Program q;
        if (!start_test(q, root, server)) return 1;
        q.params->pause_flag = paused;
        run_loop(0.3 + 0.17 * r);
        const double ms = close_program(q);
        worst = std::max(worst, ms);
        sum += ms;
      }
      std::printf("closing while the test reception %s: mean %.1f ms, worst %.1f ms (5 runs)\n",
                  paused ? "is paused" : "waits between passes", sum / 5, worst);
      std::fflush(stdout);
    }
  }
  lq::tk::App::finalize();
  server.stop();
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
