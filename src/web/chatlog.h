// The local dashboard: a small HTTP server on the loopback address with the
// page "/" and the JSON routes over the chat record (customers, one
// customer's history, statistics, platforms, scenarios). It answers only
// requests addressed to the loopback host and its own port.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace lq {
class Clock;
}

namespace lq::web {

inline constexpr const char* kDefaultPageTitle = "AI客服数据报表系统";
inline constexpr int kDefaultPort = 6698;

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Settings with text keys; PAGE_TITLE is the title the page shows.
  void set_config(const std::string& key, const std::string& value);
  std::string config(const std::string& key, const std::string& fallback = "") const;

  // The clock the time ranges are measured from (the system clock by default).
  void set_clock(std::shared_ptr<lq::Clock> clock);
  // The page template (default: the deploy setting dashboard_page, else
  // data/chatlog.html in the working directory).
  void set_page_template(const std::filesystem::path& file);
  // The charting library served at /static/chart.umd.js (default: see
  // chart_library_path()).
  void set_chart_library(const std::filesystem::path& file);

  // Binds the address; port 0 takes any free port. Returns the port.
  // Throws std::runtime_error when the address cannot be bound.
  int bind(const std::string& host, int port);
  // Serves on the bound address until stop().
  void listen();
  // bind + listen: blocks until stop(); throws when the server cannot start
  // (for example, the port is taken). debug writes every request to stderr.
  void run(const std::string& host, int port, bool debug = false);
  // Ends listen()/run() from any thread; waits until they have returned.
  void stop();

  int port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The program's one dashboard.
App& app();

// Where the charting library is looked for: the deploy setting
// dashboard_chartjs when set, else the copy the build installed.
std::filesystem::path chart_library_path();

// The dashboard port from the deploy settings (dashboard_port, 6698).
int dashboard_port();

}  // namespace lq::web
