// The built program from outside, on an X server of its own, against the
// stand-in service (run by hand, not a test):
//
//   program_bench [--runs=N] [--idle=SECONDS] [--signed-in]
//
// 1. Start-up: from the start of the process to its idle main window (the
//    loaded title, the panels laid out, then no CPU used for 300 ms), beside
//    a bare `wish` showing a window the same way, N runs each, alternating;
//    the medians of the wall times and of the processes' CPU times, and
//    their ratios.
// 2. Idle: the CPU time and the thread wake-ups of the program over
//    --idle seconds (60 by default) with reception stopped.
// 3. Closing: from the window's close request to the end of the process.
//
// --signed-in saves the stand-in's demo account first, so that the program
// signs in at start-up and fills its panels from the service.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "config/deploy.h"
#include "free_port.h"
#include "proc_status.h"
#include "standin_deploy.h"
#include "params/params.h"
#include "requset_data/req.h"
#include "standin/standin.h"
#include "x_screen.h"
#include "xvfb_server.h"

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

double ms_since(Steady::time_point t0) {
  return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

// CPU time of a process, all its threads, in milliseconds (clock ticks).
double cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return (utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

using lq::test::Child;

struct StartUp {
  double shown_ms = 0;  // the window with its title, laid out
  double idle_ms = 0;   // the last CPU use before 300 ms without any
  double cpu_ms = 0;    // CPU time used up to the idle point
};

// Waits for the viewable window titled `prefix` at least `min_width` wide,
// then for the process to stop using CPU.
bool wait_started(XScreen& screen, Child& child, const std::string& prefix, int min_width, Steady::time_point t0,
                  StartUp& out, unsigned long* window = nullptr) {
  unsigned long w = 0;
  while ((w = screen.find(prefix)) == 0 || screen.width(w) < min_width) {
    if (child.ended() || ms_since(t0) > 60000) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  out.shown_ms = ms_since(t0);
  double last = cpu_ms(child.pid);
  out.idle_ms = out.shown_ms;
  auto quiet_since = Steady::now();
  while (std::chrono::duration<double, std::milli>(Steady::now() - quiet_since).count() < 300) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    double now = cpu_ms(child.pid);
    if (now != last) {
      last = now;
      out.idle_ms = ms_since(t0);
      quiet_since = Steady::now();
    }
    if (ms_since(t0) > 60000) return false;
  }
  out.cpu_ms = last;
  if (window) *window = w;
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  double idle_seconds = 60;
  bool signed_in = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::atoi(argv[i] + 7);
    if (std::strncmp(argv[i], "--idle=", 7) == 0) idle_seconds = std::atof(argv[i] + 7);
    if (std::strcmp(argv[i], "--signed-in") == 0) signed_in = true;
  }
  const char* program_env = std::getenv("LQ_PROGRAM");
  const char* source_env = std::getenv("LQ_SOURCE_DIR");
  if (!program_env || !source_env) {
    std::fprintf(stderr, "set LQ_PROGRAM (the built lanqiai) and LQ_SOURCE_DIR (the project)\n");
    return 2;
  }
  const fs::path program = fs::absolute(program_env), src = source_env;
  std::string wish = "/usr/bin/wish";
  if (!fs::exists(wish)) wish = "/usr/bin/wish8.6";

  const fs::path root = fs::temp_directory_path() / ("lq-program-bench-" + std::to_string(::getpid()));
  for (const char* d : {"work", "xdg", "home", "run"}) fs::create_directories(root / d);
  fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);

  // The program's files, pointed at a stand-in of this process.
  const fs::path work = root / "work";
  lq::standin::Server server(lq::standin::Server::Options{});
  auto deploy = lq::test::program_files_at_standin(src, work, server);
  ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
  ::setenv("HOME", (root / "home").c_str(), 1);
  if (signed_in) {
    lq::config::set_current(deploy);
    lq::Params::Options o;
    o.request = std::make_shared<lq::LocalRequest>(deploy);
    o.default_records = false;
    o.start_sync_thread = false;
    o.agent_file_path = (work / "data" / "info").string();
    lq::Params p(std::move(o));
    p.check_first_launch();
    p.saved_username.set(server.demo_username());
    p.saved_password.set(lq::Params::hash_str(server.demo_password()));
    if (p.login_and_read_user_data() != std::optional<std::string>("登录成功")) {
      std::fprintf(stderr, "could not sign in to the stand-in\n");
      return 1;
    }
  }

  test_x::XvfbServer x;
  if (!x.start("1600x1000x24")) {
    std::fprintf(stderr, "no X server\n");
    return 1;
  }
  XScreen screen(x.display());
  const std::vector<std::string> env = {"DISPLAY=" + x.display(),
                                        "HOME=" + (root / "home").string(),
                                        "XDG_DATA_HOME=" + (root / "xdg").string(),
                                        "XDG_RUNTIME_DIR=" + (root / "run").string(),
                                        "PATH=/usr/bin:/bin",
                                        "LANG=C.UTF-8"};
  std::ofstream(root / "bare.tcl") << "wm title . lq-bench-wish\nlabel .l -text 栖蓝\npack .l\n";

  // The first run of the program makes its per-user files; not counted.
  {
    Child c;
    c.start({program.string()}, env, work, "/dev/null", "/dev/null");
    StartUp s;
    unsigned long w = 0;
    if (!wait_started(screen, c, "栖蓝智能-", 300, Steady::now(), s, &w)) {
      std::fprintf(stderr, "the program did not reach its main window:\n%s", screen.describe().c_str());
      return 1;
    }
    screen.request_close(w);
    for (int i = 0; i < 1000 && !c.ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::vector<double> wish_shown, wish_idle, wish_cpu, prog_shown, prog_idle, prog_cpu;
  for (int r = 0; r < runs; ++r) {
    {
      Child c;
      auto t0 = Steady::now();
      c.start({wish, (root / "bare.tcl").string()}, env, work, "/dev/null", "/dev/null");
      StartUp s;
      if (!wait_started(screen, c, "lq-bench-wish", 1, t0, s)) {
        std::fprintf(stderr, "wish did not show its window\n");
        return 1;
      }
      wish_shown.push_back(s.shown_ms);
      wish_idle.push_back(s.idle_ms);
      wish_cpu.push_back(s.cpu_ms);
    }
    {
      Child c;
      auto t0 = Steady::now();
      c.start({program.string()}, env, work, "/dev/null", "/dev/null");
      StartUp s;
      unsigned long w = 0;
      if (!wait_started(screen, c, "栖蓝智能-", 300, t0, s, &w)) {
        std::fprintf(stderr, "the program did not reach its main window\n");
        return 1;
      }
      prog_shown.push_back(s.shown_ms);
      prog_idle.push_back(s.idle_ms);
      prog_cpu.push_back(s.cpu_ms);
      screen.request_close(w);
      for (int i = 0; i < 1000 && !c.ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::printf("start-up (%s), median of %d runs:\n", signed_in ? "signed in" : "not signed in", runs);
  std::printf("  bare wish:  window shown %7.1f ms, idle %7.1f ms, CPU %6.1f ms\n", median(wish_shown),
              median(wish_idle), median(wish_cpu));
  std::printf("  program:    window shown %7.1f ms, idle %7.1f ms, CPU %6.1f ms\n", median(prog_shown),
              median(prog_idle), median(prog_cpu));
  // Each run of the program against the run of wish just before it: the
  // load of a shared machine changes from one moment to the next.
  std::vector<double> r_shown, r_idle, r_cpu;
  for (size_t i = 0; i < prog_shown.size(); ++i) {
    r_shown.push_back(prog_shown[i] / wish_shown[i]);
    r_idle.push_back(prog_idle[i] / wish_idle[i]);
    r_cpu.push_back(prog_cpu[i] / std::max(1.0, wish_cpu[i]));
  }
  std::printf("  ratio (median of the pairs): shown %.2fx, idle %.2fx, CPU %.2fx\n", median(r_shown), median(r_idle),
              median(r_cpu));
  std::fflush(stdout);

  // Idle with reception stopped, then the close request.
  if (idle_seconds > 0) {
    Child c;
    c.start({program.string()}, env, work, "/dev/null", "/dev/null");
    StartUp s;
    unsigned long w = 0;
    if (!wait_started(screen, c, "栖蓝智能-", 300, Steady::now(), s, &w)) return 1;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    bench::ThreadTimes a = bench::thread_times("/proc/" + std::to_string(c.pid));
    std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
    bench::ThreadTimes b = bench::thread_times("/proc/" + std::to_string(c.pid));
    const double cpu = (b.cpu_ns - a.cpu_ns) / 1e6;
    std::printf("idle, reception stopped, %.0f s: CPU %.1f ms (%.4f %%), %.1f wake-ups/s, %d threads\n", idle_seconds,
                cpu, cpu / (idle_seconds * 10), (b.wakeups - a.wakeups) / idle_seconds, b.threads);
    auto t0 = Steady::now();
    screen.request_close(w);
    while (!c.ended() && ms_since(t0) < 30000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("closing, reception stopped: %.1f ms to the end of the process\n", ms_since(t0));
    std::fflush(stdout);
  }

  server.stop();
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
