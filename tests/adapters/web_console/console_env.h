// What every web-console test needs: a private home, Params over the
// service double, the reply core's doubles (remote, virtual time, records,
// log), the fixture server and the test desktop for browsers. A test suite
// keeps one ConsoleEnv (and its adapter, whose browsers take seconds to
// start) for all its cases: SetUpTestSuite / TearDownTestSuite.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "adapters/web_console/browser_desktop.h"
#include "adapters/web_console/fixture_server.h"
#include "adapters/web_console/web_console.h"
#include "base/logger.h"
#include "config/deploy.h"
#include "params/params.h"
#include "scripts/core_fixture.h"
#include "scripts/flow_tools.h"
#include "test_params.h"

namespace lq::test {

namespace fs = std::filesystem;

// The account service double, counting the settings saves (each login
// save is one). It signs any account in and keeps what is saved as the
// account's record, as the service does (a save reads the record before it
// writes).
struct CountingService : lq::scripts::testing::FakeService {
  std::atomic<int> saves{0};
  std::atomic<bool> refuse_saves{false};  // saves answered with a refusal, nothing kept
  ojson login(const std::string& username, const std::string&) override {
    return ojson{{"code", 1}, {"token", "t"}, {"user", {{"username", username}}}};
  }
  ojson get_user_data(const std::string&, const std::string&) override {
    std::lock_guard lk(mu);
    return record;
  }
  ojson save_settings(const std::string&, const ojson& datasets, const ojson& emo_settings, const std::string&,
                      const ojson& goods_settings, const ojson& keywords, const std::string& settings_string,
                      const std::string&, const ojson& default_datasets, const ojson& replace_keywords,
                      const ojson& xianyv_title_links, const ojson& web_cookies) override {
    ++saves;
    if (refuse_saves) return ojson{{"code", 0}, {"msg", "保存失败：账号已冻结"}};
    std::lock_guard lk(mu);
    record = {{"datasets", datasets},
              {"goodssettings", goods_settings},
              {"emosettings", emo_settings},
              {"keywords", keywords},
              {"settings_string", settings_string},
              {"default_datasets", default_datasets},
              {"replace_keywords", replace_keywords},
              {"xianyv_title_links", xianyv_title_links},
              {"web_cookies", web_cookies}};
    return ojson{{"code", 1}, {"msg", "ok"}};
  }
  std::mutex mu;
  ojson record = ojson::object();
};

struct ChatRecord {
  std::string customer, platform, reply, question, reference, scenario;
};

class ConsoleEnv {
 public:
  ConsoleEnv() {
    char tmpl[] = "/tmp/web_console_XXXXXX";
    root = fs::path(::mkdtemp(tmpl));
    ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    fs::create_directories(root / "Desktop");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    fs::create_directories(root / "media");
    deploy = lq::config::current();
    deploy.set_bool("webdriver.headless", true);
    lq::config::set_current(deploy);

    clock = std::make_shared<lq::scripts::testing::ScriptedClock>();
    service = std::make_shared<CountingService>();
    remote = std::make_shared<lq::scripts::testing::FakeRemote>();
    auto o = lq::test::test_params_options();
    o.service = service;
    o.clock = clock;
    params = std::make_unique<lq::params::Params>(o);
    // Signed in: the saves of web logins need the account's record read.
    params->saved_username.set("demo");
    params->saved_password.set(lq::params::Params::hash_str("demo"));
    params->login_and_read_user_data();
    params->stop_flag = false;
    params->additional_prompt.set("");
    params->mynames.set({"店小二"});
    params->goods_settings.set(nlohmann::ordered_json::parse(
        R"([{"full_title":"默认","dataset_name":"默认库","format_title":"","key_words":"","api_key":"key-default"}])"));
    params->logger->set_target(log);
  }
  ~ConsoleEnv() {
    params->logger->set_target(nullptr);
    params.reset();
    fs::remove_all(root);
  }

  // The adapter's options: the desktop's browsers (or `browsers`), virtual
  // time (or `adapter_clock`), the core's doubles with records kept here.
  lq::adapters::WebConsoleBase::Options options() {
    lq::adapters::WebConsoleBase::Options o;
    o.browsers = browsers ? browsers : desktop.factory();
    o.clock = adapter_clock ? adapter_clock : clock;
    o.core.remote = remote;
    o.core.clock = o.clock.get();
    o.core.picture_dirs = {root / "pictures"};
    o.core.encode_image = [](const std::string& p) { return "b64:" + p; };
    o.core.desktop_dir = root / "Desktop";
    o.core.media_dir = root / "media";
    o.core.deploy_rewrite_key = "rewrite-key";
    o.core.record_writer = [this](const std::string& c, const std::string& p, const std::string& r,
                                  const std::string& q, double, const std::string& ref, const std::string& sc) {
      records.push_back({c, p, r, q, ref, sc});
    };
    o.core.error_log = [this](const std::string& text) { error_log.push_back(text); };
    return o;
  }

  // A file under the media folder (files a reply may send).
  std::string media_file(const std::string& name, const std::string& content = "data") {
    fs::path p = root / "media" / name;
    std::ofstream(p) << content;
    return p.string();
  }

  // Log lines containing `part`.
  std::vector<std::string> lines_with(const std::string& part) const {
    std::vector<std::string> out;
    for (auto& m : log->messages())
      if (m.find(part) != std::string::npos) out.push_back(m);
    return out;
  }
  bool logged(const std::string& line) const {
    for (auto& m : log->messages())
      if (m == line) return true;
    return false;
  }

  // Sends `reply` through the console's reply core as a composed reply goes
  // out, with `recent` as the earlier recent lines; the desktop's input
  // events are cleared first.
  void send(lq::adapters::WebConsoleBase& console, const std::string& reply, std::vector<std::string> recent = {}) {
    recent.push_back("你：" + reply);
    console.core().talk_recent = recent;
    desktop.sim()->clear_events();
    console.core().send_msg(reply);
  }
  size_t sim_events(const std::string& prefix) { return desktop.sim()->count_events(prefix); }
  // The page log as "sent:<text>" / "upload:<type>:<name>" in order.
  std::vector<std::string> page_log() {
    std::vector<std::string> out;
    for (auto& e : server.log()) {
      const std::string kind = e.value("kind", "");
      if (kind == "sent") out.push_back("sent:" + e.value("text", ""));
      if (kind == "upload") out.push_back("upload:" + e.value("type", "") + ":" + e.value("name", ""));
    }
    return out;
  }

  // Scenario checks on, with one rule: buyers who say "退货" are transferred
  // to `target`.
  void return_rule(const std::string& target) {
    params->open_emo = true;
    nlohmann::ordered_json rule = nlohmann::ordered_json::parse(
        R"({"no":1,"emo_content":"退货","key_words":"退货","trans_to":"","msg":"","number":"","notice":false,)"
        R"("night_time":[0,0,0,0],"night_reply":""})");
    rule["trans_to"] = target;
    params->emo_settings.set(nlohmann::ordered_json::array({rule}));
  }
  // Today's desktop file of the buyers no agent took over ("" without one).
  std::string trans_defeat_text() {
    std::ifstream f(root / "Desktop" / lq::scripts::trans_defeat_file_name(clock->now()));
    std::stringstream content;
    content << f.rdbuf();
    return content.str();
  }

  // Starts a case afresh: log, records, remote calls, page log.
  void reset() {
    log = std::make_shared<lq::CapturingLogger>();
    params->logger->set_target(log);
    records.clear();
    error_log.clear();
    remote->asks.clear();
    remote->rewrites.clear();
    server.clear_log();
  }

  fs::path root;
  lq::config::Deploy deploy;
  std::shared_ptr<lq::scripts::testing::ScriptedClock> clock;
  std::shared_ptr<CountingService> service;
  std::shared_ptr<lq::scripts::testing::FakeRemote> remote;
  std::shared_ptr<lq::CapturingLogger> log = std::make_shared<lq::CapturingLogger>();
  std::unique_ptr<lq::params::Params> params;
  std::vector<ChatRecord> records;
  std::vector<std::string> error_log;  // what the adapter wrote to the error log
  lq::webdriver::BrowserFactory browsers;  // where the adapter's browsers come from (default: the desktop's)
  std::shared_ptr<Clock> adapter_clock;    // the adapter's waits (default: `clock`)
  FixtureServer server;
  BrowserDesktop desktop;
};

// A suite that keeps one console of type C and its ConsoleEnv over all its
// cases: its browsers take seconds to start. The suite's SetUpTestSuite
// calls start(); window i shows accounts[i], whose login was saved.
template <class C>
class SharedConsole : public ::testing::Test {
 public:
  using ojson = nlohmann::ordered_json;
  // A console's fixture pages: what serves them and the saved login of an
  // account; `platform` is the console's key in the saved logins.
  struct Pages {
    void (*serve)(FixtureServer&);
    ojson (*cookies)(const std::string&);
    std::string platform;
  };

 protected:
  // `prepare` sets what the console needs before it is made (its window
  // count first); `make` makes it (default: C(params, options)).
  static void start(const Pages& pages, const std::vector<std::string>& accounts_,
                    const std::function<void(lq::params::Params&)>& prepare,
                    const std::function<C*(ConsoleEnv&)>& make = nullptr) {
    env = new ConsoleEnv;
    accounts = accounts_;
    pages.serve(env->server);
    for (const std::string& a : accounts) {
      env->server.add_account(a);
      env->server.set_state(a, {{"name", a}});
      env->params->save_web_cookie(pages.cookies(a), a, pages.platform);
    }
    env->params->reset_showing_drivers();
    prepare(*env->params);
    console = make ? make(*env) : new C(*env->params, env->options());
  }
  static void TearDownTestSuite() {
    delete console;
    console = nullptr;
    delete env;
    env = nullptr;
  }
  // A fresh case on window 0, pictures recognised (three at the most).
  void SetUp() override {
    env->reset();
    env->params->recongnize_img_count = 3;
    env->params->open_img_recongnize = true;
    console->current_idx = 0;
    console->current_driver = console->drivers[0].get();
  }
  // Shows `state` in the first account's window (named after it unless
  // the state names it).
  static void show(ojson state) {
    if (!state.contains("name")) state["name"] = accounts.front();
    env->server.set_state(accounts.front(), std::move(state));
    FixtureServer::render(browser());
  }
  static lq::webdriver::Edge& browser() { return *console->drivers[0]; }
  static lq::platform::WindowHandle handle() { return console->windows_handle[0]; }
  // A text message of the page state (the seller's own when `me`).
  static ojson text(const std::string& t, bool me = false) { return {{"kind", "text"}, {"text", t}, {"me", me}}; }

  // A pass over the waiting buyer of `rows` who asks to return goods while
  // no agent or group is online: the scenario's transfer is tried and
  // fails, and the model's reply still goes out with its record.
  static void expect_a_failed_transfer_lets_the_reply_go_out(const ojson& rows) {
    env->return_rule("人：李四");
    show({{"rows", rows},
          {"messages", {text("我要退货")}},
          {"agents", ojson::array()},
          {"groups", ojson::array()}});
    console->check();
    env->params->open_emo = false;
    EXPECT_TRUE(env->logged("正在转交给：人：李四"));
    EXPECT_FALSE(env->logged("已转交给：人：李四"));
    EXPECT_EQ(env->server.texts("sent"), (std::vector<std::string>{"模型回复"}));
    EXPECT_EQ(env->records.size(), 1u);
  }

  // The suite's window closed (as the seller would close it): the pass
  // names it as `platform_name` + "第1号浏览器已关闭" and fails on it, and
  // the restart opens it afresh, signed in with the account's saved login
  // (`auto_login_suffix` after its name) and registered with the new
  // browser's window (which may have the old one's handle); the next pass
  // works on it. Leaves a new window in place of the old.
  static void expect_a_closed_window_is_opened_afresh(const std::string& platform_name,
                                                      const std::string& auto_login_suffix,
                                                      const std::function<void()>& before_pass = nullptr) {
    browser().close_window();
    if (before_pass) before_pass();
    EXPECT_THROW(console->check(), std::runtime_error);
    EXPECT_EQ(env->lines_with(platform_name + "第1号浏览器已关闭（").size(), 1u);
    console->restart();
    EXPECT_TRUE(env->logged("正在重新打开第1号浏览器..."));
    EXPECT_TRUE(env->logged("正在自动登录账号：" + accounts.front() + auto_login_suffix));
    EXPECT_TRUE(env->logged("重启服务成功"));
    EXPECT_EQ(handle(), env->desktop.handle_of(browser()));
    ojson entry;
    for (auto& e : env->params->showing_drivers())
      if (e.value("name", "") == accounts.front()) entry = e;
    EXPECT_TRUE(entry.value("logined", false));
    EXPECT_EQ(entry.value("handle", ""), std::to_string(handle()));
    console->check();
  }

  static inline ConsoleEnv* env = nullptr;
  static inline C* console = nullptr;
  static inline std::vector<std::string> accounts;
};

}  // namespace lq::test
