// A child process for the tests and benches that run a program from
// outside: started in a process group of its own with exactly the
// environment given, killed (with what it left behind) at destruction when
// still running.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <string>
#include <utility>
#include <vector>

namespace lq::test {

struct Child {
  pid_t pid = -1;
  std::optional<int> status;  // waitpid status once it ended

  // Starts `argv` in `dir` with exactly `envp`; stdout to `out` and stderr
  // to `err` when given.
  void start(const std::vector<std::string>& argv, const std::vector<std::string>& envp, const std::filesystem::path& dir = {},
             const std::filesystem::path& out = {}, const std::filesystem::path& err = {}) {
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (auto& s : envp) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);  // its own group: a script's children end with it
      if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
      for (const auto& [path, to] : {std::pair{&out, 1}, std::pair{&err, 2}}) {
        if (path->empty()) continue;
        int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) ::dup2(fd, to);
      }
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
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
    if (pid > 0) ::kill(-pid, SIGKILL);  // what it left behind
    if (pid > 0 && !ended()) {
      ::kill(pid, SIGKILL);
      int st = 0;
      ::waitpid(pid, &st, 0);
      status = st;
    }
  }
  ~Child() { kill_now(); }
};

// What a child left in a file ("" when there is none).
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Forks a child that runs `body` with the write end of a ready pipe (it
// writes one byte there once it is ready) and ends; the parent gets its
// pid (-1 when neither pipe nor fork could be made) and the read end in
// `ready_fd`.
template <class Body>
pid_t fork_with_ready(Body&& body, int& ready_fd) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    body(ready[1]);
    ::_exit(0);
  }
  ::close(ready[1]);
  ready_fd = ready[0];
  return pid;
}

// Whether a forked child wrote its one byte to `fd`, the read end of its
// ready pipe, within `timeout_ms`; closes `fd`.
inline bool wait_ready(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  char byte = 0;
  const bool up = ::poll(&p, 1, timeout_ms) == 1 && ::read(fd, &byte, 1) == 1;
  ::close(fd);
  return up;
}

// Waits up to `seconds` for `pid` to end by itself, its waitpid status in
// `status`; kills it after that (false).
inline bool wait_end(pid_t pid, int& status, int seconds = 30) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return false;
}

}  // namespace lq::test
