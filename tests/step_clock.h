// A stepped clock for tests that drive a sleeping thread tick by tick.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/clock.h"

namespace lq::test {

// Virtual time that moves only when the test lets the sleeper go: each
// sleep_for advances the time and then waits for a permit. step(n) lets n
// sleeps pass and returns once the sleeper is waiting again. With `only`
// set, just the sleeps of that length are stepped; any other returns at
// once and moves nothing.
class StepClock : public lq::Clock {
 public:
  explicit StepClock(double start_seconds = 1.7e9,
                     std::optional<std::chrono::milliseconds> only = std::nullopt)
      : now_(time_point{} + std::chrono::milliseconds(static_cast<long long>(start_seconds * 1000))), only_(only) {}

  time_point now() override {
    std::lock_guard lk(mu_);
    return now_;
  }
  void sleep_for(std::chrono::milliseconds d) override {
    if (only_ && d != *only_) return;
    std::unique_lock lk(mu_);
    ++entered_;
    cv_.notify_all();
    cv_.wait(lk, [&] { return permits_ > 0 || open_; });
    if (permits_ > 0) --permits_;
    now_ += d;
  }
  // Waits until the sleeper has entered `n` sleeps in all.
  void wait_entered(long n) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return entered_ >= n; });
  }
  long entered() const {
    std::lock_guard lk(mu_);
    return entered_;
  }
  // Lets n sleeps pass; returns when the sleeper is back in its next sleep.
  void step(long n = 1) {
    long target;
    {
      std::lock_guard lk(mu_);
      target = entered_ + n;
      permits_ += n;
      cv_.notify_all();
    }
    wait_entered(target);
  }
  // Lets every sleep pass from now on (for shutting down).
  void open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  time_point now_;
  std::optional<std::chrono::milliseconds> only_;
  long entered_ = 0;
  long permits_ = 0;
  bool open_ = false;
};

}  // namespace lq::test
