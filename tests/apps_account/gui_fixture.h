// The account windows' GUI tests: one Tk interpreter for the binary; for
// each test a fresh stand-in service, per-user folder and Params, the root
// window standing in for the main window, and the message boxes, browser,
// focus and knowledge-base panel replaced by a recorder.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apps/account/hooks.h"
#include "config/deploy.h"
#include "gui_helpers.h"
#include "params/params.h"
#include "requset_data/req.h"
#include "standin/standin.h"
#include "tk/app.h"
#include "widgets/exchange.h"
#include "tk/widget.h"
#include "tools/text.h"

namespace apps_account_test {

namespace fs = std::filesystem;
using lq::params::Params;
using lq::tk::Widget;
using ojson = nlohmann::ordered_json;

inline std::unique_ptr<lq::tk::App>& app_holder() {
  static std::unique_ptr<lq::tk::App> app;
  return app;
}

class GuiEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    lq::tools::set_url_opener("true");  // no browser in tests
    app_holder() = std::make_unique<lq::tk::App>();
  }
  void TearDown() override { app_holder().reset(); }
};

// Runs the event loop until `cond` holds or 20 seconds have passed.
inline bool pump_until(const std::function<bool()>& cond, double seconds = 20) {
  auto& app = lq::tk::App::get();
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!app.do_one_event(false)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

using gui_test::entry_text;
using gui_test::grab_holder;
using gui_test::grid_option;
using gui_test::placed;
using gui_test::press;
using gui_test::text_of;
using gui_test::title_of;
using gui_test::type_into;

// Message boxes, the browser, the clipboard, focus and the knowledge-base
// panel, recorded. `on_box` runs when a box "shows", so a test can look at
// the windows as the user sees them behind the box.
struct Recorder : gui_test::BoxRecorder {
  std::vector<std::string> urls, clips;
  int focus_calls = 0;
  int pool_rebuilds = 0;
  std::vector<std::string> pool_names;  // knowledge bases shown by the last rebuild
  Params* params = nullptr;

  lq::apps::account::AccountHooks hooks() {
    lq::apps::account::AccountHooks h;
    h.info = box("info");
    h.error = box("error");
    h.open_url = [this](const std::string& url) { urls.push_back(url); };
    h.copy_to_clipboard = [this](const std::string& t) { clips.push_back(t); };
    h.focus_main_window = [this] { ++focus_calls; };
    h.rebuild_data_pool = [this] {
      ++pool_rebuilds;
      pool_names.clear();
      for (const auto& d : *params->datasets.get()) pool_names.push_back(d.value("dataset_name", ""));
    };
    h.countdown_tick_ms = 3600 * 1000;  // tests step the countdown themselves
    return h;
  }
};

class AccountGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root = fs::path(::testing::TempDir()) /
           ("apps_account_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
    fs::remove_all(root);
    fs::create_directories(root / "home");
    ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    ::setenv("HOME", (root / "home").c_str(), 1);

    const char* src = std::getenv("LQ_SOURCE_DIR");
    const std::string deploy_file = std::string(src ? src : ".") + "/data/deploy.json";
    deploy = lq::config::Deploy::load(deploy_file);
    // The stand-in checks the request keys with the same action words.
    lq::standin::Server::Options so;
    so.deploy_path = deploy_file;
    server = std::make_unique<lq::standin::Server>(so);
    server->start();
    deploy.set("account_base_url", server->base_url());
    deploy.set("fastgpt_base_url", server->base_url());
    lq::config::set_current(deploy);
    make_params();
  }
  void TearDown() override {
    lq::widgets::end_exchanges();  // none may outlive the Params it uses
    for (auto& w : lq::tk::root().children()) w.destroy();
    lq::tk::App::get().update();
    params.reset();
    server->stop();
    fs::remove_all(root);
  }

  void make_params() {
    Params::Options o;
    o.request = std::make_shared<lq::requset_data::LocalRequest>(deploy);
    o.device_id = [] { return std::string("AA:BB:CC:DD:EE:0A"); };
    o.default_records = false;
    o.agent_file_path = (root / "info").string();
    o.start_sync_thread = false;
    params = std::make_unique<Params>(std::move(o));
    rec.params = params.get();
  }

  void sign_in_demo() {
    params->saved_username.set(server->demo_username());
    params->saved_password.set(Params::hash_str(server->demo_password()));
    ASSERT_EQ(params->login_and_read_user_data(), "登录成功");
  }

  // Requests that reached the stand-in on `path`.
  std::vector<lq::standin::RecordedRequest> requests_to(const std::string& path) const {
    std::vector<lq::standin::RecordedRequest> out;
    for (auto& r : server->requests())
      if (r.path == path) out.push_back(r);
    return out;
  }

  // Files under the test's folders (per-user data, home) that hold `text`.
  std::vector<std::string> files_holding(const std::string& text) const {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::string body((std::istreambuf_iterator<char>(in)), {});
      if (body.find(text) != std::string::npos) out.push_back(e.path().string());
    }
    return out;
  }

  // Toplevel windows with this title.
  static std::vector<Widget> windows_titled(const std::string& title) {
    std::vector<Widget> out;
    std::function<void(const Widget&)> walk = [&](const Widget& w) {
      for (auto& c : w.children()) {
        if (c.winfo("class") == "Toplevel" && title_of(c) == title) out.push_back(c);
        walk(c);
      }
    };
    walk(lq::tk::root());
    return out;
  }

  fs::path root;
  std::unique_ptr<lq::standin::Server> server;
  lq::config::Deploy deploy;
  std::unique_ptr<Params> params;
  Recorder rec;
};

}  // namespace apps_account_test
