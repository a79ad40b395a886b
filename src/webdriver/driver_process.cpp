#include "webdriver/driver_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <set>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "webdriver/channel.h"
#include "webdriver/error.h"

extern char** environ;

namespace lq::webdriver {
namespace {

using steady = std::chrono::steady_clock;

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Driver process groups still running. When the program ends without
// quitting its browsers (exit() from anywhere, std::terminate, the last
// words of a lost display or a signal), they are killed so no driver or
// browser outlives it. A driver is started and entered here under the one
// lock, so none runs that is not entered; once the drivers were killed for
// the end, none is started any more.
std::timed_mutex g_live_mu;
bool g_ending = false;  // under g_live_mu
std::set<pid_t>& live_groups() {
  static auto* groups = new std::set<pid_t>();  // never destroyed: used at exit
  return *groups;
}
std::terminate_handler g_previous_terminate = nullptr;

void on_terminate() {
  kill_running_drivers();
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

void untrack_group(pid_t pgid) {
  std::lock_guard lk(g_live_mu);
  live_groups().erase(pgid);
}

}  // namespace

bool kill_running_drivers() noexcept {
  // Holders of the lock only start a driver or enter or remove one: a
  // matter of milliseconds, never of a wait for anything else.
  std::unique_lock lk(g_live_mu, std::defer_lock);
  if (!lk.try_lock_for(kDriverLockWait)) {
    std::fputs("browser drivers: their list stayed locked, none could be ended\n", stderr);
    return false;
  }
  g_ending = true;
  for (pid_t g : live_groups()) ::kill(-g, SIGKILL);
  return true;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

namespace {

// Hands every live process of group `pgid` to `each` until it answers
// false. Members that are only waiting to be reaped (by init, once
// orphaned) do not count.
template <class Each>
void each_group_member(pid_t pgid, Each&& each) {
  if (::kill(-pgid, 0) != 0 && errno == ESRCH) return;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp != pgid || state == "Z" || state == "X") continue;
    if (!each(static_cast<pid_t>(std::atol(entry.path().filename().c_str())))) return;
  }
}

}  // namespace

std::vector<pid_t> group_members(pid_t pgid) {
  std::vector<pid_t> out;
  each_group_member(pgid, [&](pid_t p) {
    out.push_back(p);
    return true;
  });
  return out;
}

bool group_has_live_members(pid_t pgid, pid_t besides) {
  bool found = false;
  each_group_member(pgid, [&](pid_t p) {
    found = besides <= 0 || p != besides;
    return !found;
  });
  return found;
}

int free_local_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw WebDriverError(ErrorKind::driver_failed, std::string("no socket for a free port: ") + std::strerror(errno));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    int e = errno;
    ::close(fd);
    throw WebDriverError(ErrorKind::driver_failed, std::string("no free local port: ") + std::strerror(e));
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

DriverProcess::DriverProcess(const DriverService& service) {
  if (!is_executable_file(service.executable_path)) {
    std::string msg = "WebDriver driver not found: " +
                      (service.executable_path.empty() ? std::string("(no path set)") : service.executable_path);
    if (!service.install_hint.empty()) msg += "; install " + service.install_hint;
    throw WebDriverError(ErrorKind::driver_missing, msg);
  }
  // A free port can be taken between asking and binding: try a few.
  std::string why;
  const int attempts = service.port ? 1 : 3;
  for (int i = 0; i < attempts; ++i) {
    int port = service.port ? service.port : free_local_port();
    spawn(service, port);
    if (wait_ready(service.start_timeout_s, why)) return;
    stop(1);
  }
  throw WebDriverError(ErrorKind::driver_failed, "WebDriver driver " + service.executable_path + " did not start: " + why);
}

DriverProcess::~DriverProcess() { stop(); }

void DriverProcess::spawn(const DriverService& service, int port) {
  port_ = port;
  url_ = "http://127.0.0.1:" + std::to_string(port);
  std::vector<std::string> argv_s{service.executable_path, "--port=" + std::to_string(port)};
  for (const auto& a : service.args) argv_s.push_back(a);
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  const char* out = service.log_path.empty() ? "/dev/null" : service.log_path.c_str();
  posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);  // no inherited sockets or files
#endif
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setsigdefault(&at, &defaults);
  posix_spawnattr_setpgroup(&at, 0);  // its own process group, with the browsers it starts
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit([] { kill_running_drivers(); });
    g_previous_terminate = std::set_terminate(on_terminate);
  });
  pid_t pid = -1;
  int rc = 0;
  bool ending = false;
  {
    std::lock_guard lk(g_live_mu);
    ending = g_ending;
    if (!ending) {
      rc = posix_spawn(&pid, service.executable_path.c_str(), &fa, &at, argv.data(), environ);
      if (rc == 0) live_groups().insert(pid);
    }
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  if (ending) throw WebDriverError(ErrorKind::driver_failed, "the program is ending: no WebDriver driver is started");
  if (rc != 0)
    throw WebDriverError(ErrorKind::driver_failed,
                         "cannot start WebDriver driver " + service.executable_path + ": " + std::strerror(rc));
  pid_ = pid;
  reaped_ = false;
}

bool DriverProcess::running() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    exit_status_ = status;
    return false;
  }
  return r == 0;
}

bool DriverProcess::browser_running() { return running() && group_has_live_members(pid_, pid_); }

bool DriverProcess::wait_ready(double timeout_s, std::string& why) {
  auto deadline = steady::now() + std::chrono::milliseconds(static_cast<long long>(timeout_s * 1000));
  while (true) {
    if (!running()) {
      why = "it ended at start (" + describe_status(exit_status_) + ")";
      return false;
    }
    try {
      auto v = detail::driver_request(url_, "GET", "/status", nullptr, 2000);
      if (v.is_object() && v.contains("ready") && v["ready"].is_boolean() && v["ready"].get<bool>()) return true;
    } catch (const WebDriverError&) {
      // not listening yet
    }
    if (steady::now() > deadline) {
      why = "not ready after " + std::to_string(static_cast<int>(timeout_s)) + " s";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void DriverProcess::stop(double grace_s) {
  if (pid_ <= 0) return;
  const pid_t pgid = pid_;
  if (!reaped_) {
    ::kill(pid_, SIGTERM);
    // Wait for the driver to end without reaping it, so its id (the group's
    // id) cannot be taken by another process while we signal the group.
    auto deadline = steady::now() + std::chrono::milliseconds(static_cast<long long>(grace_s * 1000));
    bool ended = false;
    while (!ended) {
      siginfo_t info{};
      if (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0) break;
      if (info.si_pid == pid_) {
        ended = true;
        break;
      }
      if (steady::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pgid, SIGKILL);  // stragglers of the group (browser processes), and the driver if it hangs
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Give the killed stragglers a moment to be gone before callers remove
    // the files they used.
    auto until = steady::now() + std::chrono::seconds(2);
    while (group_has_live_members(pgid) && steady::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    exit_status_ = status;
    reaped_ = true;
  } else if (group_has_live_members(pgid)) {
    // The driver ended by itself earlier; its browser may still run. While
    // the group has members its id cannot be given to another process.
    ::kill(-pgid, SIGKILL);
  }
  untrack_group(pgid);
  pid_ = -1;
}

}  // namespace lq::webdriver
