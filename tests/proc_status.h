// The bench programs' view of their own memory: a field of
// /proc/self/status in KiB ("VmRSS:", "VmHWM:", ...), -1 when it is missing.
#pragma once

#include <cstring>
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

}  // namespace bench
