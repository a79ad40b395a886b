// Shared set-up of the reception windows' GUI tests: one Tk interpreter per
// test binary, a private home, the stand-in service with a signed-in demo
// account, event pumping and window screenshots.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "adapters/adapter.h"
#include "apps/monitor/monitor_ui.h"
#include "base/clock.h"
#include "base/logger.h"
#include "config/deploy.h"
#include "params/params.h"
#include "requset_data/req.h"
#include "scripts/tester.h"
#include "standin/standin.h"
#include "standin_deploy.h"
#include "tk/app.h"
#include "tk/widget.h"
#include "widgets/exchange.h"

namespace monitor_test {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

class TkEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    app_ = std::make_unique<lq::tk::App>();
    app_->call({"wm", "geometry", ".", "900x700+0+0"});
    app_->update();
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<lq::tk::App> app_;
};

inline lq::tk::App& app() { return lq::tk::App::get(); }

// Runs the event loop until `cond` holds; gives up after a generous bound
// so that a broken run fails instead of hanging.
inline bool pump_until(const std::function<bool()>& cond, int max_seconds = 30) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(max_seconds);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // A pause only when nothing was waiting: a pause after every event
    // keeps a 1 ms Tk timer (the text widget's line measuring, which waits
    // for the redraw) always due, and idle work such as that redraw never
    // gets its turn.
    if (!app().do_one_event(false)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Virtual time for the reception threads, with a short real pause per
// sleep so that they do not spin.
class YieldingClock : public lq::FakeClock {
 public:
  void sleep_for(std::chrono::milliseconds d) override {
    lq::FakeClock::sleep_for(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
};

// Boxes recorded instead of shown.
struct Boxes {
  std::vector<std::string> infos, errors;
  std::function<void()> during_error;  // runs while an error box "is open"
  lq::apps::monitor::MonitorUi ui() {
    lq::apps::monitor::MonitorUi u;
    u.info = [this](const lq::tk::Widget&, const std::string&, const std::string& m) { infos.push_back(m); };
    u.error = [this](const lq::tk::Widget&, const std::string&, const std::string& m) {
      errors.push_back(m);
      if (during_error) during_error();
    };
    u.choose_picture = [this](const lq::tk::Widget&) { return picture; };
    u.copy_to_clipboard = [this](const std::string& t) { clipboard = t; };
    u.open_folder = [this](const std::string& f) { opened_folders.push_back(f); };
    u.bell = [this](const lq::tk::Widget&) { ++bells; };
    return u;
  }
  std::string picture, clipboard;
  std::vector<std::string> opened_folders;
  int bells = 0;
};

// A private home, the stand-in, and Params signed in as the demo account.
class WithStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root = fs::path(::testing::TempDir()) /
           ("apps_monitor_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
    fs::remove_all(root);
    fs::create_directories(root / "home");
    ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    ::setenv("HOME", (root / "home").c_str(), 1);
    const char* src = std::getenv("LQ_SOURCE_DIR");
    deploy = lq::config::Deploy::load(std::string(src ? src : ".") + "/data/deploy.json");
    lq::config::set_current(deploy);
    server = std::make_unique<lq::standin::Server>(lq::standin::Server::Options{});
    server->start();
    lq::test::point_at_standin(deploy, server->base_url());
    lq::config::set_current(deploy);
    lq::Params::Options o;
    o.request = std::make_shared<lq::LocalRequest>(deploy);
    o.clock = std::make_shared<lq::FakeClock>();
    o.device_id = [] { return std::string("AA:BB:CC:DD:EE:01"); };
    o.default_records = false;
    o.agent_file_path = (root / "info").string();
    o.start_sync_thread = false;
    params = std::make_unique<lq::Params>(std::move(o));
    params->check_first_launch();
    params->saved_username.set(server->demo_username());
    params->saved_password.set(lq::Params::hash_str(server->demo_password()));
    ASSERT_EQ(params->login_and_read_user_data(), "登录成功");
    log = std::make_shared<lq::CapturingLogger>();
    params->logger->set_target(log);
  }
  void TearDown() override {
    lq::widgets::end_exchanges();  // none may outlive the Params it uses
    for (auto& w : lq::tk::root().children()) w.destroy();
    app().update();
    params.reset();
    server->stop();
    fs::remove_all(root);
  }
  bool logged(const std::string& m) const {
    for (const auto& x : log->messages())
      if (x == m) return true;
    return false;
  }
  std::vector<lq::standin::RecordedRequest> requests_to(const std::string& path) const {
    std::vector<lq::standin::RecordedRequest> out;
    for (auto& r : server->requests())
      if (r.path == path) out.push_back(r);
    return out;
  }

  fs::path root;
  lq::config::Deploy deploy;
  std::unique_ptr<lq::standin::Server> server;
  std::unique_ptr<lq::Params> params;
  std::shared_ptr<lq::CapturingLogger> log;
};

// A PNG of a toplevel as the X server shows it, saved under the build
// directory's "screenshots" folder; returns the path ("" when no display
// could be read).
std::string save_screenshot(const lq::tk::Widget& toplevel, const std::string& name);

// The test platform for the runner, writing no chat records.
struct TesterAdapter : lq::adapters::PollingAdapter {
  lq::scripts::Tester tester;
  TesterAdapter(lq::Params& p, lq::scripts::CoreOptions o)
      : tester(p, nullptr, std::move(o),
               [](const std::string&, const std::string&, const std::string&, const std::string&, double,
                  const std::string&, const std::string&) {}) {}
  void check() override { tester.check(); }
  void restart() override { tester.restart(); }
};

}  // namespace monitor_test
