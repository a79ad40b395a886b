/*
 * Supplies real and virtual time behind one interface, together with the log level names. The
 * helpers in seconds go through the virtual now and sleep_for, so they behave alike on either
 * clock. FakeClock keeps its time and its sleep total under one mutex, so threads can share it.
 */
#include "base/clock.h"

#include <thread>

#include "base/logger.h"

namespace lq {

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::info: return "INFO";
    case LogLevel::warning: return "WARNING";
    case LogLevel::error: return "ERROR";
  }
  return "INFO";
}

double Clock::now_seconds() {
  return std::chrono::duration<double>(now().time_since_epoch()).count();
}

void Clock::sleep_seconds(double s) {
  // The cast drops fractions of a millisecond: 0.0015 s sleeps 1 ms, and 0.0005 s sleeps 0 ms.
  sleep_for(std::chrono::milliseconds(static_cast<long long>(s * 1000)));
}

Clock::time_point SystemClock::now() { return std::chrono::system_clock::now(); }
void SystemClock::sleep_for(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

FakeClock::FakeClock(time_point start) : now_(start) {}
Clock::time_point FakeClock::now() {
  std::lock_guard lk(mu_);
  return now_;
}
void FakeClock::sleep_for(std::chrono::milliseconds d) {
  std::lock_guard lk(mu_);
  now_ += d;
  slept_ += d;
}
void FakeClock::advance(std::chrono::milliseconds d) {
  std::lock_guard lk(mu_);
  // Unlike sleep_for, this leaves slept_ unchanged.
  now_ += d;
}
void FakeClock::set(time_point t) {
  std::lock_guard lk(mu_);
  now_ = t;
}
std::chrono::milliseconds FakeClock::slept() const {
  std::lock_guard lk(mu_);
  return slept_;
}

std::shared_ptr<Clock> system_clock() {
  static auto c = std::make_shared<SystemClock>();
  return c;
}

}  // namespace lq
