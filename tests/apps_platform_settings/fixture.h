// The platform reception settings windows' GUI tests: one Tk interpreter
// for the binary; for each test a fresh stand-in service, per-user folder
// and Params, and the message boxes replaced by a recorder.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "apps/platform_settings/hooks.h"
#include "config/deploy.h"
#include "gui_helpers.h"
#include "params/params.h"
#include "requset_data/req.h"
#include "standin/standin.h"
#include "tk/app.h"
#include "tk/widget.h"

namespace platform_settings_test {

namespace fs = std::filesystem;
using lq::params::Params;
using lq::tk::Widget;
using ojson = nlohmann::ordered_json;
using Texts = std::vector<std::string>;
using namespace gui_test;

inline std::unique_ptr<lq::tk::App>& app_holder() {
  static std::unique_ptr<lq::tk::App> app;
  return app;
}

class GuiEnv : public ::testing::Environment {
 public:
  void SetUp() override { app_holder() = std::make_unique<lq::tk::App>(); }
  void TearDown() override { app_holder().reset(); }
};

// Message boxes, recorded. `on_box` runs when a box "shows", so a test can
// look at the windows as the seller sees them behind the box.
struct Recorder {
  struct Box {
    std::string kind, parent, title, message;
  };
  std::vector<Box> boxes;
  std::function<void(const Box&)> on_box;

  lq::apps::platform_settings::PlatformSettingsHooks hooks() {
    lq::apps::platform_settings::PlatformSettingsHooks h;
    auto box = [this](const char* kind) {
      return [this, kind](const Widget& parent, const std::string& t, const std::string& m) {
        Box b{kind, parent.empty() ? "" : parent.path(), t, m};
        boxes.push_back(b);
        if (on_box) on_box(b);
      };
    };
    h.info = box("info");
    h.error = box("error");
    return h;
  }
};

// Everything the settings windows may write into Params, as one value, so
// a test can tell that a refused save changed nothing. (The cached settings
// string is left out: every save request rebuilds it from the live values.)
inline ojson written_state(const Params& p) {
  return ojson{{"default_datasets", p.default_datasets.value()},
               {"xianyv_title_links", p.xianyv_title_links.value()},
               {"mynames", p.mynames.get()},
               {"pdd_name", p.pdd_name.get()},
               {"add_hello", p.add_hello_if_not_gust_question.load()},
               {"auto_refresh", p.auto_refresh.load()},
               {"refresh_interval", p.refresh_interval.load()},
               {"open_img_recongnize", p.open_img_recongnize.load()},
               {"recongnize_img_count", p.recongnize_img_count.load()},
               {"use_pdd_web", p.use_pdd_web.load()},
               {"allow_change_address", p.allow_change_address.load()},
               {"refuse_change_address", p.refuse_change_address.load()},
               {"use_doudian_web", p.use_doudian_web.load()},
               {"counts", {p.pdd_count.load(), p.jingdong_count.load(), p.doudian_count.load(), p.xianyv_count.load()}},
               {"wechat",
                {p.wechat_reply_all_group.load(), p.wechat_reply_groups.get(), p.wechat_reply_only_at.load(),
                 p.wechat_my_name_in_group.get(), p.wechat_reply_single.load(), p.wechat_exclude.get()}}};
}

class SettingsGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root = fs::path(::testing::TempDir()) / ("platform_settings_" + std::to_string(::getpid()) + "_" +
                                             info->test_suite_name() + "_" + info->name());
    fs::remove_all(root);
    fs::create_directories(root / "home");
    ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    ::setenv("HOME", (root / "home").c_str(), 1);

    const char* src = std::getenv("LQ_SOURCE_DIR");
    const std::string deploy_file = std::string(src ? src : ".") + "/data/deploy.json";
    deploy = lq::config::Deploy::load(deploy_file);
    lq::standin::Server::Options so;
    so.deploy_path = deploy_file;
    server = std::make_unique<lq::standin::Server>(so);
    server->start();
    deploy.set("account_base_url", server->base_url());
    deploy.set("fastgpt_base_url", server->base_url());
    lq::config::set_current(deploy);
    params = make_params();
  }
  void TearDown() override {
    for (auto& w : lq::tk::root().children()) w.destroy();
    lq::tk::App::get().update();
    params.reset();
    server->stop();
    fs::remove_all(root);
  }

  std::unique_ptr<Params> make_params() {
    Params::Options o;
    o.request = std::make_shared<lq::requset_data::LocalRequest>(deploy);
    o.device_id = [] { return std::string("AA:BB:CC:DD:EE:0B"); };
    o.default_records = false;
    o.agent_file_path = (root / "info").string();
    o.start_sync_thread = false;
    return std::make_unique<Params>(std::move(o));
  }

  static void sign_in(Params& p, const lq::standin::Server& s) {
    p.saved_username.set(s.demo_username());
    p.saved_password.set(Params::hash_str(s.demo_password()));
    ASSERT_EQ(p.login_and_read_user_data(), "登录成功");
  }
  void sign_in() { sign_in(*params, *server); }

  // A fresh Params signed in to the same account: what the service holds.
  std::unique_ptr<Params> reloaded() {
    auto p = make_params();
    sign_in(*p, *server);
    return p;
  }

  // A new top-level window standing in for the one the reception control
  // frame opens.
  static Widget new_window() { return lq::tk::toplevel(lq::tk::root()); }

  size_t saves() const {
    size_t n = 0;
    for (auto& r : server->requests()) n += r.path == "/savesettings";
    return n;
  }
  // The settings document of the last save.
  ojson last_save() const {
    ojson out;
    for (auto& r : server->requests())
      if (r.path == "/savesettings") out = ojson::parse(r.body);
    return out;
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (auto& b : rec.boxes) out.push_back(b.message);
    return out;
  }

  fs::path root;
  std::unique_ptr<lq::standin::Server> server;
  lq::config::Deploy deploy;
  std::unique_ptr<Params> params;
  Recorder rec;
};

}  // namespace platform_settings_test
