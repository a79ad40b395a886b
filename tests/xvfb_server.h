// An X server of a test's own (Xvfb) with a screen of a chosen size, ended
// with the object.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace test_x {

class XvfbServer {
 public:
  XvfbServer() = default;
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  ~XvfbServer() { stop(); }

  // Starts Xvfb with one screen of `geometry` ("1024x768x24"), drawn at
  // `dpi` pixels an inch when given (else the server's own 100); false when
  // it cannot be started. display() is then ":N".
  bool start(const std::string& geometry, int dpi = 0) {
    std::string xvfb;
    for (const char* dir : {"/usr/bin", "/usr/local/bin"})
      if (std::filesystem::exists(std::filesystem::path(dir) / "Xvfb")) xvfb = std::string(dir) + "/Xvfb";
    int fds[2];
    if (xvfb.empty() || ::pipe(fds) != 0) return false;
    const std::string fd = std::to_string(fds[1]);  // nothing may allocate after fork
    const std::string dpi_text = std::to_string(dpi);
    std::vector<const char*> args{xvfb.c_str(), "-displayfd", fd.c_str(), "-screen", "0", geometry.c_str()};
    if (dpi > 0) args.insert(args.end(), {"-dpi", dpi_text.c_str()});
    args.insert(args.end(), {"-nolisten", "tcp", nullptr});
    pid_ = ::fork();
    if (pid_ == 0) {
      for (int f = 3; f < 1024; ++f)
        if (f != fds[1]) ::close(f);
      ::execv(xvfb.c_str(), const_cast<char* const*>(args.data()));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&p, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
      stop();
      return false;
    }
    display_ = ":" + number;
    return true;
  }
  // Ends the server with `signal`; SIGKILL stands for a crash of the
  // display, after which the lock file and the socket it leaves are removed.
  void stop(int signal = SIGTERM) {
    if (pid_ > 0) {
      ::kill(pid_, signal);
      int st = 0;
      ::waitpid(pid_, &st, 0);
      pid_ = -1;
      if (signal == SIGKILL && !display_.empty()) {
        std::error_code ec;
        std::filesystem::remove("/tmp/.X11-unix/X" + display_.substr(1), ec);
        std::filesystem::remove("/tmp/.X" + display_.substr(1) + "-lock", ec);
      }
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace test_x
