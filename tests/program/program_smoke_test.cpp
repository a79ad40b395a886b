// Start-up smoke test of the built program: it runs as its own process on an
// X server of its own, in a working folder holding a copy of data/, with a
// fresh per-user folder and the stand-in service this test starts. It must
// reach its main window (loaded: the title from the service's
// configuration), write the distribution code, and end through the window's
// close request with exit status 0 and no thread left.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/deploy.h"
#include "standin/standin.h"
#include "x_screen.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls `cond` every 20 ms until it holds or `seconds` have passed.
bool wait_for(const std::function<bool()>& cond, double seconds) {
  auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (!cond()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A port on 127.0.0.1 that nothing listens on at the moment.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A child process; killed at destruction when still running.
struct Child {
  pid_t pid = -1;
  std::optional<int> status;  // waitpid status once it ended

  // Starts `argv` in `dir` with exactly `envp`; stdout to `out` when given.
  void start(const std::vector<std::string>& argv, const std::vector<std::string>& envp, const fs::path& dir = {},
             const fs::path& out = {}, int keep_fd = -1) {
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (auto& s : envp) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    pid = ::fork();
    if (pid == 0) {
      if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
      if (!out.empty()) {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) ::dup2(fd, 1);
      }
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != keep_fd) ::close(fd);
      ::execve(a[0], a.data(), e.data());
      ::_exit(127);
    }
  }
  bool ended() {
    if (status) return true;
    int st = 0;
    if (pid > 0 && ::waitpid(pid, &st, WNOHANG) == pid) status = st;
    return status.has_value();
  }
  void kill_now() {
    if (pid > 0 && !ended()) {
      ::kill(pid, SIGKILL);
      int st = 0;
      ::waitpid(pid, &st, 0);
      status = st;
    }
  }
  ~Child() { kill_now(); }
};

// An X server for this test alone.
struct XServer {
  Child proc;
  std::string display;

  bool start() {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    std::string xvfb;
    for (const char* dir : {"/usr/bin", "/usr/local/bin"})
      if (fs::exists(fs::path(dir) / "Xvfb")) xvfb = (fs::path(dir) / "Xvfb").string();
    if (xvfb.empty()) return false;
    proc.start({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
               {"PATH=/usr/bin:/bin"}, {}, {}, fds[1]);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&p, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return false;
    display = ":" + number;
    return true;
  }
};

class ProgramSmoke : public ::testing::Test {
 protected:
  fs::path root;

  void SetUp() override {
    root = fs::path(::testing::TempDir()) / ("program_smoke_" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (const char* d : {"work", "xdg", "home", "run"}) fs::create_directories(root / d);
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override { fs::remove_all(root); }
};

TEST_F(ProgramSmoke, StartsReachesTheMainWindowAndEndsOnTheCloseRequest) {
  const std::string program = env("LQ_PROGRAM"), probe_lib = env("LQ_EXIT_PROBE_LIB");
  ASSERT_TRUE(fs::exists(program)) << program;
  ASSERT_TRUE(fs::exists(probe_lib)) << probe_lib;

  // The program's files beside it, pointed at the stand-in service.
  const fs::path src = env("LQ_SOURCE_DIR");
  const fs::path work = root / "work";
  fs::copy(src / "data", work / "data", fs::copy_options::recursive);
  auto deploy = lq::config::Deploy::load((work / "data" / "deploy.json").string());
  lq::config::set_current(deploy);
  lq::standin::Server server(lq::standin::Server::Options{});
  server.start();
  deploy.set("account_base_url", server.base_url());
  deploy.set("fastgpt_base_url", server.base_url());
  deploy.set("ask_answer_url", server.base_url() + "/api/v1/chat/completions");
  deploy.set_int("dashboard_port", free_port());
  std::ofstream(work / "data" / "deploy.json") << deploy.values().dump(2);

  XServer x;
  ASSERT_TRUE(x.start()) << "no X server could be started";
  XScreen screen(x.display);
  ASSERT_TRUE(screen.open());

  const fs::path out = root / "stdout.txt", probe = root / "exit_probe.txt";
  Child app;
  app.start({program},
            {"DISPLAY=" + x.display, "HOME=" + (root / "home").string(), "XDG_DATA_HOME=" + (root / "xdg").string(),
             "XDG_RUNTIME_DIR=" + (root / "run").string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8",
             "LD_PRELOAD=" + probe_lib, "LQ_EXIT_PROBE=" + probe.string(),
             // A sanitizer runtime must come first; the probe is preloaded before it.
             "ASAN_OPTIONS=verify_asan_link_order=0"},
            work, out);

  // The main window, loaded: its title now begins with the one of the
  // service's configuration ("栖蓝智能-", followed by the version).
  unsigned long main_window = 0;
  ASSERT_TRUE(wait_for([&] { return app.ended() || (main_window = screen.find("栖蓝智能-")) != 0; }, 60))
      << "windows on the screen:\n" << screen.describe();
  ASSERT_FALSE(app.ended()) << "the program ended before its main window was shown";
  ASSERT_NE(main_window, 0ul);
  // The per-user folder was set up and the service asked for its configuration.
  EXPECT_TRUE(fs::is_directory(root / "xdg" / "lanqi" / "lanqiAI" / "data" / "log"));
  bool asked = false;
  for (const auto& r : server.requests()) asked = asked || r.path == "/getconfig";
  EXPECT_TRUE(asked);

  screen.request_close(main_window);
  bool ended = wait_for([&] { return app.ended(); }, 30);
  if (!ended) app.kill_now();
  ASSERT_TRUE(ended) << "the program did not end after the close request";
  ASSERT_TRUE(WIFEXITED(*app.status)) << "ended by signal " << WTERMSIG(*app.status);
  EXPECT_EQ(WEXITSTATUS(*app.status), 0);

  // Nothing but the main thread was left when the process ended.
  std::string threads = read_file(probe);
  EXPECT_EQ(threads, "1\n") << "threads at exit (count, then names): " << threads;

  // The distribution code, the first line on the standard output.
  std::string agent = read_file(work / "data" / "info");
  while (!agent.empty() && (agent.back() == '\n' || agent.back() == '\r')) agent.pop_back();
  std::string printed = read_file(out);
  EXPECT_EQ(printed.substr(0, printed.find('\n')), agent);
  server.stop();
}

}  // namespace
