// The browser driver the program uses: starts the WebDriver executable
// (DriverProcess) and a browser under it, and is then the session on it.
//
// Paths and the browser's kind come from the deployment settings
// (data/deploy.json), all optional:
//   webdriver.driver_path     the driver executable   ("/usr/bin/chromedriver")
//   webdriver.browser_path    the browser executable  ("/usr/bin/chromium";
//                             "" lets the driver look for it)
//   webdriver.headless        run without a window    (false)
//   webdriver.driver_package  named in the error when the driver is missing
//   webdriver.browser_package named in the error when the browser is missing
//   webdriver.browser_name    the "browserName" capability ("chrome")
//   webdriver.options_key     the capability holding the browser options
//                             ("goog:chromeOptions"; Edge: "ms:edgeOptions")
//   webdriver.start_timeout   seconds to wait for the driver (30)
//   webdriver.page_load_timeout  seconds a page may take to load when it is
//                             opened or reloaded (60): the navigation then
//                             fails with a time-out error, and the page
//                             stays as far as it came
//
// Every browser gets a fresh profile folder (a private temporary folder,
// removed at quit; webdriver/leftovers.h for a run that was killed) unless the options name one with --user-data-dir, and
// is kept off the network of its own accord (no background networking,
// component updates, sync or first-run pages). Running as root adds
// --no-sandbox, which the browser needs to start at all in that case.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "webdriver/client.h"
#include "webdriver/driver_process.h"

namespace lq::webdriver {

struct EdgeOptions {
  std::string binary_location;      // "" -> setting webdriver.browser_path
  std::vector<std::string> arguments;
  std::optional<bool> headless;     // nullopt -> setting webdriver.headless
  std::string page_load_strategy;   // "" -> the driver's default ("normal")
  // Further members of the browser-options object, as JSON texts.
  std::vector<std::pair<std::string, std::string>> experimental_options;

  void add_argument(const std::string& argument) { arguments.push_back(argument); }
  void add_experimental_option(const std::string& name, const nlohmann::json& value);
};

// The setting webdriver.page_load_timeout (60 when unset or not positive).
int page_load_timeout_seconds();

class EdgeDriver : public WebDriver {
 public:
  // Starts the driver (`service`, default from the settings) and a browser
  // with `options`. Throws WebDriverError: driver_missing / browser_missing
  // naming the package to install, driver_failed, session_not_created, ...
  explicit EdgeDriver(EdgeOptions options = {}, std::optional<DriverService> service = std::nullopt,
                      bool keep_alive = true);
  ~EdgeDriver() override;

  // Ends the session (closing the browser), the driver process and removes
  // the fresh profile folder. Idempotent; never throws.
  void quit() override;

  // The driver process; null after quit.
  DriverProcess* driver_process() { return process_.get(); }
  // Whether process `pid` is this browser's (it runs in the driver's
  // process group, with the browser the driver started).
  bool owns_process(long pid) const;
  // The fresh profile folder ("" when the options named their own).
  const std::filesystem::path& profile_dir() const { return profile_dir_; }

 private:
  std::unique_ptr<DriverProcess> process_;
  std::filesystem::path profile_dir_;
};

}  // namespace lq::webdriver
