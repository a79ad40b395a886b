// An X server of a test's own (Xvfb) with a screen of a chosen size, ended
// with the object; a window manager on it (openbox, as a seller's desktop
// has one: title bars and borders around the windows); and the outer
// rectangle of a window on the screen as the X server has it.
#pragma once

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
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

// A window manager of the test's own on a display, ended with the object.
class WindowManager {
 public:
  WindowManager() = default;
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  ~WindowManager() { stop(); }

  // Starts openbox on `display` with its stock settings and waits until it
  // manages the screen (holds the selection WM_S0); false when it cannot be
  // started or does not take the screen within 20 s.
  bool start(const std::string& display) {
    const std::string program = "/usr/bin/openbox";
    if (!std::filesystem::exists(program)) return false;
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    // Nothing may allocate after fork: the environment is made before.
    const char* home = std::getenv("HOME");
    const std::string env_display = "DISPLAY=" + display, env_home = std::string("HOME=") + (home ? home : "/tmp");
    const char* const env[] = {env_display.c_str(), env_home.c_str(), "PATH=/usr/bin:/bin", nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      for (int f = 3; f < 1024; ++f) ::close(f);
      ::execle(program.c_str(), program.c_str(), "--sm-disable", static_cast<char*>(nullptr), env);
      ::_exit(127);
    }
    const Atom selection = XInternAtom(d, "WM_S0", False);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool managed = false;
    while (!(managed = XGetSelectionOwner(d, selection) != None) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    XCloseDisplay(d);
    if (!managed) stop();
    return managed;
  }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int st = 0;
      ::waitpid(pid_, &st, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

// The outer rectangle of X window `id` on its screen: of the window that
// holds it directly below the root (a window manager's frame, or the window
// itself without one). x, y, width, height; nothing when it is not there.
struct OuterRect {
  int x = 0, y = 0, width = 0, height = 0;
};
inline std::optional<OuterRect> outer_rect(const std::string& display, unsigned long id) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return std::nullopt;
  std::optional<OuterRect> out;
  Window w = static_cast<Window>(id);
  for (;;) {
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) break;
    if (kids) XFree(kids);
    if (parent == root || parent == None) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, w, &a))
        out = OuterRect{a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
      break;
    }
    w = parent;
  }
  XCloseDisplay(d);
  return out;
}

}  // namespace test_x
