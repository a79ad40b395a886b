// Another program holding a database's write lock: the sqlite3 shell in a
// process of its own, inside a transaction begun with BEGIN IMMEDIATE, until
// release() or destruction.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace lq::testing {

class WriteLockHolder {
 public:
  explicit WriteLockHolder(const std::filesystem::path& db) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
      ::execlp("sqlite3", "sqlite3", "-batch", db.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (pid_ < 0) return;
    // The shell ends at the first failure: "held" comes only once the lock is.
    say(".bail on\nBEGIN IMMEDIATE;\nSELECT 'held';\n");
    std::string got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got.find("held\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      char buf[64];
      const ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    holding_ = got.find("held\n") != std::string::npos;
  }
  WriteLockHolder(const WriteLockHolder&) = delete;
  WriteLockHolder& operator=(const WriteLockHolder&) = delete;
  ~WriteLockHolder() {
    release();
    if (from_ >= 0) ::close(from_);
  }

  bool holding() const { return holding_; }

  // Commits and lets the shell end; returns once it has.
  void release() {
    if (to_ >= 0) {
      say("COMMIT;\n.quit\n");
      ::close(to_);
      to_ = -1;
    }
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    holding_ = false;
  }

 private:
  void say(const std::string& s) {
    // A shell that ended already leaves the pipe without a reader.
    struct sigaction ignore{}, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    [[maybe_unused]] ssize_t n = ::write(to_, s.data(), s.size());
    ::sigaction(SIGPIPE, &old, nullptr);
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool holding_ = false;
};

}  // namespace lq::testing
