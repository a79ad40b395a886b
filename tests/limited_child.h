// A server in a child process of its own with few file descriptors, for the
// tests of servers that run out of them: the child may open `spare` files
// beyond those it holds when it starts, or `total` files in all. Fork it
// while the test process runs no other thread.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "proc_status.h"
#include "raw_socket.h"

namespace limited_child {

struct Limit {
  int spare = 0;
  int total = 0;  // when set, in place of `spare`
};

class Child {
 public:
  using Serve = std::function<void(const std::function<void(int)>& ready)>;
  // Forks; the child lowers its open-file limit, then runs `serve`, which
  // starts a server, passes its port to `ready` and serves until the child
  // is killed.
  Child(int spare, const Serve& serve) : Child(Limit{.spare = spare}, serve) {}
  Child(Limit files, const Serve& serve) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pipe_fds[0]);
      int open = 0;
      for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) ++open;
      rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = static_cast<rlim_t>(files.total > 0 ? files.total : open + files.spare);
      ::setrlimit(RLIMIT_NOFILE, &limit);
      serve([&](int port) { (void)!::write(pipe_fds[1], &port, sizeof port); });
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    if (pid_ > 0 && ::read(pipe_fds[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    ::close(pipe_fds[0]);
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int port() const { return port_; }
  // The CPU time the child has used so far, all its threads.
  double cpu_seconds() const { return bench::thread_times("/proc/" + std::to_string(pid_)).cpu_ns / 1e9; }
  // Opens `connections` connections to the child's port (more than it can
  // accept) and holds them for `hold`: the CPU seconds the child used
  // meanwhile, -1 when a connection could not be made. They are closed on
  // return.
  double cpu_seconds_beside(int connections, std::chrono::milliseconds hold) const {
    std::vector<int> fds;
    for (int i = 0; i < connections; ++i) fds.push_back(raw_socket::connect_to(port_));
    const double before = cpu_seconds();
    std::this_thread::sleep_for(hold);
    const double used = cpu_seconds() - before;
    bool all = true;
    for (int fd : fds) {
      all = all && fd >= 0;
      if (fd >= 0) ::close(fd);
    }
    return all ? used : -1;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace limited_child
