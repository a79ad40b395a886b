// Killing what runs under a console's browser, as a crash or the seller
// would: the driver, or the browser's own processes under a driver that
// lives on.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "webdriver/driver_process.h"
#include "webdriver/edge.h"

namespace lq::test {

// The processes of a process group (the driver leads the group of its
// browser's processes).
inline std::vector<pid_t> group_members(pid_t pgid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == pgid && state != "Z") out.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return out;
}

// Kills the driver of `browser` (`driver`), else the browser's processes,
// and waits until they are really gone (true then).
inline bool kill_under(lq::webdriver::Edge& browser, bool driver) {
  const pid_t lead = browser.driver_process()->pid();
  auto dead = [&] {
    const auto left = group_members(lead);
    return driver ? std::find(left.begin(), left.end(), lead) == left.end() : left == std::vector<pid_t>{lead};
  };
  if (driver) {
    ::kill(lead, SIGKILL);
  } else {
    for (pid_t p : group_members(lead))
      if (p != lead) ::kill(p, SIGKILL);
  }
  for (int i = 0; i < 500 && !dead(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return dead();
}

}  // namespace lq::test
