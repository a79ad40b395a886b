// The GUI tests' common ground: one Tk interpreter and one stand-in service
// for the whole binary, a fresh per-user folder and Params for each test,
// message boxes and the browser replaced by a recorder, and an event pump
// with a deadline.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apps/main/logic.h"
#include "apps/main/main_window.h"
#include "config/deploy.h"
#include "gui_helpers.h"
#include "params/params.h"
#include "plain_parts.h"
#include "requset_data/req.h"
#include "standin/standin.h"
#include "tk/app.h"
#include "tools/text.h"
#include "widgets/exchange.h"
#include "widgets/load_frame.h"

namespace apps_main_test {

namespace fs = std::filesystem;
using lq::apps::MainWindow;
using lq::apps::NotionArgs;
using lq::apps::Ui;
using lq::params::Params;

struct Shared {
  std::unique_ptr<lq::tk::App> app;
  std::unique_ptr<lq::standin::Server> server;
  lq::config::Deploy deploy;
};
inline Shared& shared() {
  static Shared s;
  return s;
}

class GuiEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    auto& s = shared();
    const char* src = std::getenv("LQ_SOURCE_DIR");
    s.deploy = lq::config::Deploy::load(std::string(src ? src : ".") + "/data/deploy.json");
    lq::config::set_current(s.deploy);
    s.server = std::make_unique<lq::standin::Server>(lq::standin::Server::Options{});
    s.server->start();
    s.deploy.set("account_base_url", s.server->base_url());
    s.deploy.set("fastgpt_base_url", s.server->base_url());
    lq::config::set_current(s.deploy);
    lq::tools::set_url_opener("true");  // no browser in tests
    s.app = std::make_unique<lq::tk::App>();
  }
  void TearDown() override {
    shared().app.reset();
    shared().server->stop();
  }
};

// Runs the event loop until `cond` holds or 20 seconds have passed.
inline bool pump_until(const std::function<bool()>& cond, double seconds = 20) {
  auto& app = lq::tk::App::get();
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!app.do_one_event(false)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Message boxes, notices, the browser and the clipboard, recorded.
struct Recorder : gui_test::BoxRecorder {
  Recorder() { unanswered = "继续接待"; }
  std::vector<NotionArgs> notions;
  std::vector<std::string> urls, clips;

  Ui ui() {
    Ui u;
    u.info = box("info");
    u.warning = box("warning");
    u.error = box("error");
    u.question = [this](const lq::tk::Widget&, const std::string&, const std::string& m,
                        const std::vector<std::string>&, bool) {
      return answer(m);
    };
    u.open_url = [this](const std::string& url) { urls.push_back(url); };
    u.copy_to_clipboard = [this](const std::string& t) { clips.push_back(t); };
    u.notion = [this](const NotionArgs& a) { notions.push_back(a); };
    return u;
  }
};

// A web console that runs and does nothing: a reception on it starts and
// idles (a start where no platform can run stops at once).
struct IdleConsole : lq::adapters::WebConsoleAdapter {
  void check() override {}
  void restart() override {}
  void refresh_all_drvers() override {}
  size_t open_windows() const override { return 1; }
};

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root = fs::path(::testing::TempDir()) /
           ("apps_main_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
    fs::remove_all(root);
    fs::create_directories(root / "home");
    ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    ::setenv("HOME", (root / "home").c_str(), 1);
  }
  void TearDown() override {
    lq::widgets::end_exchanges();  // none may outlive the Params it uses
    mw.reset();
    for (auto& w : lq::tk::root().children()) w.destroy();
    lq::tk::App::get().update();
    params.reset();
    fs::remove_all(root);
  }

  lq::standin::Server& server() { return *shared().server; }

  void make_params(std::shared_ptr<lq::Clock> clock = nullptr, const std::string& base_url = "") {
    Params::Options o;
    lq::config::Deploy d = shared().deploy;
    if (!base_url.empty()) {
      d.set("account_base_url", base_url);
      d.set("fastgpt_base_url", base_url);
    }
    o.request = std::make_shared<lq::requset_data::LocalRequest>(d);
    if (clock) o.clock = clock;
    o.device_id = [] { return std::string("AA:BB:CC:DD:EE:09"); };
    o.default_records = false;
    o.agent_file_path = (root / "info").string();
    o.start_sync_thread = false;
    params = std::make_unique<Params>(std::move(o));
  }

  // The main window's options of a test: the recorder's boxes, no hot-key,
  // simple stand-ins for the parts the test leaves out.
  MainWindow::Options plain_options(lq::adapters::AdapterFactory adapters = {}) {
    MainWindow::Options o;
    o.parts.adapters = std::move(adapters);
    o.title = params->title.get();
    o.ui = rec.ui();
    o.hot_key = false;
    o.download_folder = root / "Downloads";
    gui_test::fill_missing_parts(o.parts);
    return o;
  }

  // Builds the main window and waits until its panels stand.
  void make_window(bool hot_key = false, int notion_interval_ms = 3600 * 1000,
                   lq::adapters::AdapterFactory adapters = {}) {
    if (!params) make_params();
    MainWindow::Options o = plain_options(std::move(adapters));
    o.hot_key = hot_key;
    o.notion_interval_ms = notion_interval_ms;
    mw = std::make_unique<MainWindow>(*params, std::move(o));
    ASSERT_TRUE(pump_until([&] { return mw->ready(); }));
  }

  // Builds the main window of the program's own parts (`adjust` may change
  // them) and waits until its panels stand.
  void make_program_window(const std::function<void(lq::apps::WindowParts&)>& adjust = {}) {
    if (!params) make_params();
    MainWindow::Options o;
    o.title = params->title.get();
    o.ui = rec.ui();
    o.hot_key = false;
    o.parts = lq::apps::program_parts();
    if (adjust) adjust(o.parts);
    mw = std::make_unique<MainWindow>(*params, std::move(o));
    ASSERT_TRUE(pump_until([&] { return mw->ready(); }));
  }

  void sign_in() {
    params->saved_username.set(server().demo_username());
    params->saved_password.set(Params::hash_str(server().demo_password()));
    ASSERT_EQ(params->login_and_read_user_data(), "登录成功");
    // Earlier tests save settings to the same account: start each test from
    // the demo's default knowledge base.
    params->goods_settings.set(nlohmann::ordered_json::array(
        {{{"full_title", ""}, {"dataset_name", "演示店铺知识库"}, {"format_title", ""}, {"key_words", ""},
          {"api_key", server().demo_app_key()}}}));
  }

  // A fresh Params signed in to the same account: what the service holds.
  std::unique_ptr<Params> reloaded() {
    auto kept = std::move(params);
    make_params();
    std::swap(kept, params);
    kept->saved_username.set(server().demo_username());
    kept->saved_password.set(Params::hash_str(server().demo_password()));
    EXPECT_EQ(kept->login_and_read_user_data(), "登录成功");
    return kept;
  }

  size_t saves() {
    size_t n = 0;
    for (auto& r : server().requests()) n += r.path == "/savesettings";
    return n;
  }
  // The settings document of the last save.
  nlohmann::ordered_json last_save() {
    nlohmann::ordered_json out;
    for (auto& r : server().requests())
      if (r.path == "/savesettings") out = nlohmann::ordered_json::parse(r.body);
    return out;
  }

  // Top-level windows under the main window with this title.
  static std::vector<lq::tk::Widget> windows_titled(const std::string& title) {
    std::vector<lq::tk::Widget> out;
    for (auto& w : lq::tk::root().children())
      if (w.winfo("class") == "Toplevel" && lq::tk::App::get().call({"wm", "title", w.path()}) == title)
        out.push_back(w);
    return out;
  }

  fs::path root;
  Recorder rec;
  std::unique_ptr<Params> params;
  std::unique_ptr<MainWindow> mw;
};

}  // namespace apps_main_test
