/*
 * Starts a driver process, opens a browser session through it and takes both down again. Explicit
 * options come first and the deployment settings fill the gaps. process_ and profile_dir_ record
 * what has to be undone: a null pointer or an empty path means nothing is left to do, which is why
 * quit can run twice. The driver's pid is also noted outside this object for as long as it runs.
 */
#include "webdriver/edge_driver.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "config/deploy.h"
#include "webdriver/leftovers.h"

namespace lq::webdriver {
namespace {

namespace fs = std::filesystem;

// The "=" keeps longer names apart: "--headless" is found in "--headless=new" but not in
// "--headless-x".
bool has_switch(const std::vector<std::string>& args, const std::string& name) {
  for (const auto& a : args)
    if (a == name || a.rfind(name + "=", 0) == 0) return true;
  return false;
}

void add_switch(std::vector<std::string>& args, const std::string& arg) {
  std::string name = arg.substr(0, arg.find('='));
  // A switch the caller gave wins: with "--headless=old" present, "--headless=new" is not added.
  if (!has_switch(args, name)) args.push_back(arg);
}

void remove_profile(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  // The browser may still be writing its last files as it ends.
  for (int i = 0; i < 5; ++i) {
    // The error code is ignored, because the check below decides. After five tries, 100 ms apart,
    // the folder is left without an error.
    fs::remove_all(dir, ec);
    if (!fs::exists(dir, ec)) return;
    ::usleep(100 * 1000);
  }
}

}  // namespace

int page_load_timeout_seconds() {
  const int s = config::current().get_int("webdriver.page_load_timeout", 60);
  return s > 0 ? s : 60;
}

void EdgeOptions::add_experimental_option(const std::string& name, const nlohmann::json& value) {
  // Kept as JSON text, which lets the header manage with the forward declaration; the constructor
  // parses it back.
  experimental_options.emplace_back(name, value.dump());
}

EdgeDriver::EdgeDriver(EdgeOptions options, std::optional<DriverService> service, bool keep_alive) {
  const auto& settings = config::current();

  DriverService svc = service.value_or(DriverService{});
  if (svc.executable_path.empty()) svc.executable_path = settings.get("webdriver.driver_path", "/usr/bin/chromedriver");
  if (svc.install_hint.empty()) svc.install_hint = settings.get("webdriver.driver_package", "chromium-driver");
  // A service passed in keeps its own start time-out, while its empty path or hint is still filled
  // in above.
  if (!service) svc.start_timeout_s = settings.get_int("webdriver.start_timeout", 30);

  std::string browser = options.binary_location;
  if (browser.empty()) browser = settings.get("webdriver.browser_path", "/usr/bin/chromium");
  // Checked before any process starts, so this throw has nothing to clean up.
  if (!browser.empty() && !is_executable_file(browser))
    throw WebDriverError(ErrorKind::browser_missing, "browser not found: " + browser + "; install " +
                                                         settings.get("webdriver.browser_package", "chromium"));

  std::vector<std::string> args = options.arguments;
  bool headless = options.headless.value_or(settings.get_bool("webdriver.headless", false));
  if (headless) add_switch(args, "--headless=new");
  if (::geteuid() == 0) add_switch(args, "--no-sandbox");
  for (const char* a : {"--disable-background-networking", "--disable-component-update", "--disable-sync",
                        "--no-first-run", "--no-default-browser-check", "--disable-gpu"})
    add_switch(args, a);

  // The driver starts first: a missing driver must not leave a profile folder behind.
  process_ = std::make_unique<DriverProcess>(svc);
  try {
    // profile_dir_ is set only for a folder made here, so cleanup does not delete one the caller
    // named.
    if (!has_switch(args, "--user-data-dir")) {
      profile_dir_ = make_profile_folder();
      args.push_back("--user-data-dir=" + profile_dir_.string());
    }
    // Noted until quit: a run that is killed leaves it for the next start
    // to end and remove.
    note_driver(process_->pid(), profile_dir_);
    nlohmann::json browser_options = nlohmann::json::object();
    if (!browser.empty()) browser_options["binary"] = browser;
    browser_options["args"] = args;
    // These come last, so an option named "args" or "binary" replaces the value set above.
    for (const auto& [name, text] : options.experimental_options)
      browser_options[name] = nlohmann::json::parse(text, nullptr, false);
    nlohmann::json caps = nlohmann::json::object();
    std::string browser_name = settings.get("webdriver.browser_name", "chrome");
    if (!browser_name.empty()) caps["browserName"] = browser_name;
    if (!options.page_load_strategy.empty()) caps["pageLoadStrategy"] = options.page_load_strategy;
    // Opening or reloading a page that never finishes loading ends with a
    // time-out error after this long.
    const int page_load = page_load_timeout_seconds();
    // The capability is in milliseconds: 60 s becomes 60000. The command time-out below grows with
    // it: 60 gives max(120, 90) = 120, 200 gives 230.
    caps["timeouts"] = {{"pageLoad", page_load * 1000}};
    caps[settings.get("webdriver.options_key", "goog:chromeOptions")] = browser_options;
    start_session(process_->url(), caps, keep_alive);
    // The driver answers a navigation only once its page time-out is over.
    set_command_timeout(std::max(120, page_load + 30));
  } catch (...) {
    // The destructor does not run when a constructor throws, so everything is undone by hand. The
    // pid must be read before stop(), which resets it to -1.
    forget_driver(process_->pid());
    process_->stop(1);
    process_.reset();
    remove_profile(profile_dir_);
    profile_dir_.clear();
    throw;
  }
}

EdgeDriver::~EdgeDriver() { EdgeDriver::quit(); }

bool EdgeDriver::owns_process(long pid) const {
  if (!process_ || pid <= 0) return false;
  const pid_t group = ::getpgid(static_cast<pid_t>(pid));
  // getpgid gives -1 for a process that is gone; without the first test that would equal the pid()
  // of a stopped driver.
  return group > 0 && group == process_->pid();
}

void EdgeDriver::quit() {
  // The session ends first, while the driver is still there to take the command.
  WebDriver::quit();
  if (process_) {
    const pid_t driver = process_->pid();
    process_->stop();
    process_.reset();
    forget_driver(driver);
  }
  // Removed only after the driver and its browser were ended, since they may write to it until
  // then.
  remove_profile(profile_dir_);
  profile_dir_.clear();
}

}  // namespace lq::webdriver
