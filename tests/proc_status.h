// The bench programs' view of a process: a field of /proc/self/status in
// KiB ("VmRSS:", "VmHWM:", ...), -1 when it is missing; the growth of its
// resident memory at its peak; the CPU time and the voluntary wake-ups of
// every thread of a process.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace bench {

inline long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  return -1;
}

// The growth of the process's resident memory at its peak since the
// object was made (the kernel's peak is reset then), in MiB.
class PeakMemory {
 public:
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
    before_ = status_kib("VmRSS:");
  }
  long grown_mib() const { return (status_kib("VmHWM:") - before_) / 1024; }

 private:
  long before_ = 0;
};

struct ThreadTimes {
  double cpu_ns = 0;
  long wakeups = 0;
  int threads = 0;
};

// `proc` is the process's folder under /proc ("/proc/self", "/proc/1234").
inline ThreadTimes thread_times(const std::string& proc = "/proc/self") {
  ThreadTimes t;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task", ec)) {
    std::ifstream sched(task.path() / "schedstat");
    double ns = 0;
    if (sched >> ns) t.cpu_ns += ns;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.wakeups += std::stol(line.substr(24));
    ++t.threads;
  }
  return t;
}

}  // namespace bench
