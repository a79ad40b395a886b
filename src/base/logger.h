// The reception log: adapters, the runner and Params report through a Logger
// with info/warning/error. The GUI's log view is one implementation; tests
// use a capturing one.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lq {

enum class LogLevel { info, warning, error };

const char* level_name(LogLevel level);  // "INFO", "WARNING", "ERROR"

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void log(LogLevel level, const std::string& message) = 0;
  void info(const std::string& m) { log(LogLevel::info, m); }
  void warning(const std::string& m) { log(LogLevel::warning, m); }
  void error(const std::string& m) { log(LogLevel::error, m); }
};

// Keeps every record; for tests.
class CapturingLogger : public Logger {
 public:
  void log(LogLevel level, const std::string& message) override {
    std::lock_guard lk(mu_);
    records_.emplace_back(level, message);
  }
  std::vector<std::pair<LogLevel, std::string>> records() const {
    std::lock_guard lk(mu_);
    return records_;
  }
  std::vector<std::string> messages() const {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (auto& r : records_) out.push_back(r.second);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<LogLevel, std::string>> records_;
};

}  // namespace lq
