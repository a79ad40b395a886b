// The WebDriver executable (chromedriver here, msedgedriver on Windows) as a
// child process: started without a shell on a free local port, ready once
// its /status says so, ended with the browsers it started.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace lq::webdriver {

// Whether `path` names a regular file that this process may execute.
bool is_executable_file(const std::string& path);

struct DriverService {
  std::string executable_path;  // the driver executable
  int port = 0;                 // 0: a free port of 127.0.0.1
  std::vector<std::string> args;  // further arguments after --port=N
  std::string log_path;         // the driver's output goes here; "" discards it
  double start_timeout_s = 30;  // longest wait for readiness
  std::string install_hint;     // what to install when the executable is missing
};

class DriverProcess {
 public:
  // Starts the driver and waits until it is ready. Throws WebDriverError:
  // driver_missing when the executable is not there, driver_failed when it
  // ends at start or never gets ready.
  explicit DriverProcess(const DriverService& service);
  ~DriverProcess();
  DriverProcess(const DriverProcess&) = delete;
  DriverProcess& operator=(const DriverProcess&) = delete;

  const std::string& url() const { return url_; }  // "http://127.0.0.1:N"
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  bool running();
  // Whether anything the driver started (its browser) still runs in its
  // process group. Looks through the system's processes: not for every pass.
  bool browser_running();

  // Ends the driver (SIGTERM, after `grace_s` SIGKILL) and whatever of its
  // process group is left (browser processes), then reaps it. Idempotent.
  void stop(double grace_s = 5);

 private:
  void spawn(const DriverService& service, int port);
  bool wait_ready(double timeout_s, std::string& why);

  pid_t pid_ = -1;
  bool reaped_ = true;
  int exit_status_ = 0;
  int port_ = 0;
  std::string url_;
};

// The live processes of a process group (zombies do not count).
std::vector<pid_t> group_members(pid_t pgid);
// True while a process of the group is alive (zombies do not count), the
// process `besides` left out.
bool group_has_live_members(pid_t pgid, pid_t besides = 0);

// Kills the process group of every driver still running, with the browsers
// it started: at an end of the program that runs no exit handlers. A driver
// that another thread is starting or stopping meanwhile is waited for (at
// most kDriverLockWait) and ended too, and from then on no driver starts
// (DriverProcess throws driver_failed). False, with a line on standard
// error, only when the wait ran out and nothing could be ended.
inline constexpr std::chrono::milliseconds kDriverLockWait{1000};
bool kill_running_drivers() noexcept;

// A port of 127.0.0.1 that nothing listens on at the moment of asking.
int free_local_port();

}  // namespace lq::webdriver
