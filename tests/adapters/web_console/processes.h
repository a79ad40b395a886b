// Killing what runs under a console's browser, as a crash or the seller
// would: the driver, or the browser's own processes under a driver that
// lives on.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "webdriver/driver_process.h"
#include "webdriver/edge.h"

namespace lq::test {

// Kills the driver of `browser` (`driver`), else the browser's processes,
// and waits until they are really gone (true then).
inline bool kill_under(lq::webdriver::Edge& browser, bool driver) {
  const pid_t lead = browser.driver_process()->pid();
  auto dead = [&] {
    const auto left = lq::webdriver::group_members(lead);
    return driver ? std::find(left.begin(), left.end(), lead) == left.end() : left == std::vector<pid_t>{lead};
  };
  if (driver) {
    ::kill(lead, SIGKILL);
  } else {
    for (pid_t p : lq::webdriver::group_members(lead))
      if (p != lead) ::kill(p, SIGKILL);
  }
  for (int i = 0; i < 500 && !dead(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return dead();
}

}  // namespace lq::test
