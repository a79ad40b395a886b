// Every wait, sleep and clock reading in reception code goes through a Clock,
// so tests can run scripted conversations on virtual time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace lq {

class Clock {
 public:
  using time_point = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() = 0;                              // wall clock
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
  double now_seconds();                                      // seconds since the epoch
  void sleep_seconds(double s);
};

class SystemClock : public Clock {
 public:
  time_point now() override;
  void sleep_for(std::chrono::milliseconds d) override;
};

// Virtual time: sleep_for advances the clock at once and returns.
class FakeClock : public Clock {
 public:
  explicit FakeClock(time_point start = time_point{} + std::chrono::hours(24 * 365 * 56));
  time_point now() override;
  void sleep_for(std::chrono::milliseconds d) override;
  void advance(std::chrono::milliseconds d);
  void set(time_point t);
  std::chrono::milliseconds slept() const;                   // total of all sleeps

 private:
  mutable std::mutex mu_;
  time_point now_;
  std::chrono::milliseconds slept_{0};
};

// The process-wide real clock.
std::shared_ptr<Clock> system_clock();

}  // namespace lq
