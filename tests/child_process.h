// A child process for the tests and benches that run a program from
// outside: started in a process group of its own with exactly the
// environment given, killed (with what it left behind) at destruction when
// still running.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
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

}  // namespace lq::test
