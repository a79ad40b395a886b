// One headless browser and one page server shared by all cases of a test
// binary: starting the browser costs seconds.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "config/deploy.h"
#include "local_server.h"
#include "webdriver/edge.h"

namespace lq::test {

// Settings for browsers in tests: headless, everything else as deployed.
inline void use_headless_browser() {
  lq::config::Deploy d;
  d.set_bool("webdriver.headless", true);
  lq::config::set_current(d);
}

// Virtual time whose sleeps can change the page: on_sleep(n) runs after the
// n-th sleep, so a wait sees the page change after an exact number of polls.
class ScriptedClock : public lq::FakeClock {
 public:
  std::function<void(int)> on_sleep;
  int sleeps() const { return sleeps_; }
  void sleep_for(std::chrono::milliseconds d) override {
    FakeClock::sleep_for(d);
    ++sleeps_;
    if (on_sleep) on_sleep(sleeps_);
  }

 private:
  int sleeps_ = 0;
};

}  // namespace lq::test
