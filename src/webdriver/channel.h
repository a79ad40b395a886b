// The HTTP connection of one WebDriver session to its driver (internal).
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace lq::webdriver::detail {

class Channel {
 public:
  Channel(std::string base_url, bool keep_alive);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  const std::string& base_url() const { return base_; }
  void set_timeout(double seconds);

  // A command under /session/{id}; `path` starts with "/" or is empty.
  // Throws invalid_session when the session has ended.
  nlohmann::json command(const char* method, const std::string& path, const nlohmann::json* body = nullptr);
  // A request at an absolute path of the driver ("/status", "/session").
  nlohmann::json request(const char* method, const std::string& path, const nlohmann::json* body = nullptr);

  std::optional<std::string> session() const;
  void set_session(std::optional<std::string> id);

  // Told of every session command before it is sent (method, path under the
  // session); null: none.
  using Hook = std::function<void(const std::string& method, const std::string& path)>;
  void set_hook(Hook h);

 private:
  std::string base_;
  bool keep_alive_;
  mutable std::mutex mu_;
  void* curl_ = nullptr;  // CURL*, reused while keep_alive_
  long timeout_ms_ = 120000;
  std::optional<std::string> session_;
  Hook hook_;
};

// One HTTP exchange with a driver, for callers without a session (the
// readiness probe): the parsed "value", or a WebDriverError.
nlohmann::json driver_request(const std::string& base_url, const char* method, const std::string& path,
                              const nlohmann::json* body, long timeout_ms);

}  // namespace lq::webdriver::detail
