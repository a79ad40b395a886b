// Reception on a web console when things go wrong, with the runner's
// listener driving the console double in headless Chromium, pass by pass
// on a stepped clock: a browser or its driver that dies, a page that never
// finishes loading, a buyer whose answer always fails, the answer service
// down.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "adapters/web_console/console_env.h"
#include "adapters/web_console/double_console.h"
#include "adapters/web_console/processes.h"
#include "runner/runner.h"
#include "step_clock.h"

namespace {

namespace fs = std::filesystem;
using lq::test::ConsoleEnv;
using lq::test::DoubleConsole;
using ojson = nlohmann::ordered_json;
using namespace std::chrono_literals;

// One console double with its windows signed in as `accounts`, served by a
// runner listener whose passes the test steps one at a time.
class Reception {
 public:
  explicit Reception(const std::vector<std::string>& accounts,
                     const std::function<void(ConsoleEnv&)>& before = nullptr) {
    lq::test::serve_double(env.server);
    for (const auto& a : accounts) {
      env.server.add_account(a);
      env.server.set_state(a, {{"name", a}, {"rows", ojson::array()}, {"keep_rows", true}});
      env.params->save_web_cookie(lq::test::double_login(a)["cookies"], a, "testweb");
    }
    env.params->reset_showing_drivers();
    env.params->doudian_count = static_cast<int>(accounts.size());
    env.params->use_doudian_web = true;
    env.params->logined = true;
    env.params->refresh_interval = 2000000000;  // no reload unless a test asks
    if (before) before(env);
    lq::runner::Runner::Options ro;
    ro.clock = clock;
    ro.save_erro = [](const std::string&) {};
    ro.factory.doudian_web = [this](lq::params::Params& p) -> std::unique_ptr<lq::adapters::WebConsoleAdapter> {
      auto c = std::make_unique<DoubleConsole>(p, lq::test::double_spec(env.server), env.options());
      console = c.get();
      return c;
    };
    runner = std::make_unique<lq::runner::Runner>(*env.params, std::move(ro));
    env.params->selected_platforms.set({"抖店"});
    runner->start();
    clock->wait_entered(1);  // built, and its first pass made
  }
  ~Reception() {
    env.params->stop("已为您停止接待");
    clock->open();
    runner->shutdown();
  }

  // Lets `n` more passes run.
  void passes(int n = 1) { clock->step(n); }
  // Runs `f` while no pass runs.
  void locked(const std::function<void()>& f) {
    std::lock_guard lk(runner->reply_lock());
    f();
  }
  // Shows `rows` waiting in the window of `account` (window `idx`).
  void show_rows(const std::string& account, size_t idx, const std::vector<std::string>& rows) {
    locked([&] {
      env.server.update_state(account, [&](ojson& s) { s["rows"] = rows; });
      lq::test::FixtureServer::render(*console->drivers.at(idx));
    });
  }
  std::vector<std::string> sent_to() {
    std::vector<std::string> out;
    for (auto& e : env.server.log("sent")) out.push_back(e.value("to", ""));
    return out;
  }

  ConsoleEnv env;
  std::shared_ptr<lq::test::StepClock> clock = std::make_shared<lq::test::StepClock>();
  std::unique_ptr<lq::runner::Runner> runner;
  DoubleConsole* console = nullptr;
};

// A browser that dies, or the driver under it: the next pass names the
// window in the log view and fails on it, the restart opens it afresh with
// the account's saved login, and the buyer's next message is answered.
TEST(ReceptionFaults, ABrowserOrItsDriverThatDiesIsOpenedAfreshWithItsLogin) {
  struct Case {
    const char* what;
    bool driver;  // kill the driver, else the browser's processes
  };
  for (const Case c : {Case{"browser", false}, Case{"driver", true}}) {
    SCOPED_TRACE(c.what);
    Reception r({"甲店"});
    r.show_rows("甲店", 0, {"买家一"});
    r.passes();
    ASSERT_EQ(r.sent_to(), std::vector<std::string>{"买家一"});

    int killed_at = 0;
    r.locked([&] {
      killed_at = r.console->passes;
      // The next pass comes once the processes are really gone.
      ASSERT_TRUE(lq::test::kill_under(*r.console->drivers[0], c.driver));
    });
    r.passes();
    ASSERT_EQ(r.env.lines_with("抖店第1号浏览器已关闭（").size(), 1u);
    r.locked([&] {
      ASSERT_FALSE(r.console->failed_passes.empty());
      EXPECT_EQ(r.console->failed_passes.front(), killed_at + 1) << "named by the first pass after the death";
      EXPECT_TRUE(r.env.logged("正在重新打开第1号浏览器..."));
      EXPECT_TRUE(r.env.logged("正在自动登录账号：甲店,成功登录后请将弹窗关闭！"));
      EXPECT_TRUE(r.env.logged("重启服务成功"));
      EXPECT_EQ(r.console->windows_handle[0], r.env.desktop.handle_of(*r.console->drivers[0]));
      ojson entry;
      for (auto& e : r.env.params->showing_drivers())
        if (e.value("name", "") == "甲店") entry = e;
      EXPECT_TRUE(entry.value("logined", false));
      EXPECT_EQ(entry.value("handle", ""), std::to_string(r.console->windows_handle[0]));
    });
    EXPECT_EQ(r.env.params->restart_times.load(), 1);

    r.show_rows("甲店", 0, {"买家二"});
    r.passes();
    EXPECT_EQ(r.sent_to(), (std::vector<std::string>{"买家一", "买家二"}));
    r.locked([&] {
      ASSERT_FALSE(r.env.records.empty());
      EXPECT_EQ(r.env.records.back().customer, "买家二");
      EXPECT_EQ(r.env.records.back().platform, "抖店 甲店");
    });
  }
}

// A browser that dies and whose fresh window does not come, twice: each
// failed reopening says why (log view and error log) and when it is tried
// again, the passes in between leave the window be, each pause is longer
// than the one before, and the third reopening serves the buyer.
TEST(ReceptionFaults, AReopeningThatFailsIsTriedAgainAfterAGrowingPauseAndSaysWhyEachTime) {
  Reception r({"甲店"});
  r.locked([&] {
    r.env.desktop.hide_next_browsers(2);
    ASSERT_TRUE(lq::test::kill_under(*r.console->drivers[0], false));
  });
  const std::string failed = "抖店第1号浏览器重新打开失败：窗口对接失败：桌面上未出现该浏览器的窗口";
  const std::string restart_failed = "抖店重启服务失败：" + failed;
  r.passes();
  r.locked([&] {
    const auto lines = r.env.lines_with(failed);
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(r.env.log->messages());
    EXPECT_NE(lines[0].find("；" + std::to_string(static_cast<int>(lq::adapters::kReopenFirstPause)) + "秒后再试"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[1].rfind(restart_failed, 0), 0u) << lines[1];
    EXPECT_EQ(r.env.error_log.size(), 1u) << "the adapter's own line";
  });
  EXPECT_EQ(r.env.params->restart_times.load(), 1);

  // Within the pause: the window is left be.
  r.passes(2);
  EXPECT_EQ(r.env.params->restart_times.load(), 1);
  EXPECT_EQ(r.env.lines_with(failed).size(), 2u);

  r.locked([&] { r.env.clock->advance(std::chrono::seconds(static_cast<int>(lq::adapters::kReopenFirstPause))); });
  r.passes();
  r.locked([&] {
    const auto lines = r.env.lines_with(failed);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[2].find("；" + std::to_string(static_cast<int>(2 * lq::adapters::kReopenFirstPause)) + "秒后再试"),
              std::string::npos)
        << lines[2];
  });
  EXPECT_EQ(r.env.params->restart_times.load(), 2);
  r.locked([&] { r.env.clock->advance(std::chrono::seconds(static_cast<int>(lq::adapters::kReopenFirstPause))); });
  r.passes();
  EXPECT_EQ(r.env.params->restart_times.load(), 2) << "the second pause is longer";

  r.locked([&] { r.env.clock->advance(std::chrono::seconds(static_cast<int>(lq::adapters::kReopenFirstPause))); });
  r.passes();
  EXPECT_EQ(r.env.params->restart_times.load(), 3);
  r.locked([&] {
    EXPECT_EQ(r.env.lines_with(failed).size(), 4u);
    EXPECT_EQ(r.env.lines_with("重启服务成功").size(), 1u);
    EXPECT_EQ(r.console->windows_handle[0], r.env.desktop.handle_of(*r.console->drivers[0]));
  });
  r.show_rows("甲店", 0, {"买家一"});
  r.passes();
  EXPECT_EQ(r.sent_to(), std::vector<std::string>{"买家一"});
}

// On a desktop that names no profile folder, a browser's window is told
// apart by its handle alone: the handle of a window whose browser has gone
// holds nothing (the fresh window that got it is adopted), while those of
// live browsers keep their windows out, and a failed adoption says so.
TEST(ReceptionFaults, WithoutProfileFoldersOnlyTheHandlesOfLiveBrowsersKeepWindowsOut) {
  ConsoleEnv env;
  env.desktop.name_no_profiles();
  lq::test::serve_double(env.server);
  for (const char* a : {"甲店", "乙店", "丙店"}) {
    env.server.add_account(a);
    env.server.set_state(a, {{"name", a}, {"rows", ojson::array()}});
    env.params->save_web_cookie(lq::test::double_login(a)["cookies"], a, "testweb");
  }
  env.params->reset_showing_drivers();
  env.params->doudian_count = 3;
  DoubleConsole console(*env.params, lq::test::double_spec(env.server), env.options());
  ASSERT_EQ(console.drivers.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(console.windows_handle[i], env.desktop.handle_of(*console.drivers[i])) << i;
  const auto first = console.windows_handle[0];
  const auto second = console.windows_handle[1];

  // Windows 1 and 2 die; window 2 is opened first and gets the lowest free
  // handle, the one window 1 still holds.
  ASSERT_TRUE(lq::test::kill_under(*console.drivers[0], false));
  ASSERT_TRUE(lq::test::kill_under(*console.drivers[1], true));
  console.current_idx = 1;
  console.current_driver = console.drivers[1].get();
  console.restart();
  EXPECT_EQ(console.windows_handle[1], env.desktop.handle_of(*console.drivers[1]));
  EXPECT_EQ(console.windows_handle[1], first);
  EXPECT_THROW(console.check(), std::runtime_error);  // window 1 is gone
  console.restart();
  EXPECT_EQ(console.windows_handle[0], env.desktop.handle_of(*console.drivers[0]));
  EXPECT_EQ(console.windows_handle[0], second);
  EXPECT_EQ(env.lines_with("重启服务成功").size(), 2u);

  // Window 3's fresh browser shows no window: the live ones' are kept out.
  env.desktop.hide_next_browsers(1);
  ASSERT_TRUE(lq::test::kill_under(*console.drivers[2], false));
  EXPECT_THROW(console.check(), std::runtime_error);
  EXPECT_THROW(console.restart(), lq::adapters::ReopenFailed);
  EXPECT_EQ(env.lines_with("抖店第3号浏览器重新打开失败：窗口对接失败：桌面上未出现该浏览器的窗口（标题含有“").size(), 1u);
  EXPECT_EQ(env.lines_with("；标题相符的窗口属于仍在运行的第").size(), 1u);
  EXPECT_EQ(console.windows_handle[0], env.desktop.handle_of(*console.drivers[0]));
  EXPECT_EQ(console.windows_handle[1], env.desktop.handle_of(*console.drivers[1]));
}

// A page that never finishes loading, at the start and at a reload: the
// log view names the window once the page-load time-out has passed, the
// other window is served meanwhile, and the window comes back at its next
// reload (with its saved login when that had to wait).
TEST(ReceptionFaults, APageThatNeverLoadsIsNamedAndPassedOverUntilItsNextReload) {
  ConsoleEnv env;
  // Short, but long enough for the pages that do load on a busy machine
  // (a dozen browsers of other tests starting beside it).
  env.deploy.set_int("webdriver.page_load_timeout", 25);
  lq::config::set_current(env.deploy);
  lq::test::serve_double(env.server);
  for (const char* a : {"甲店", "乙店"}) {
    env.server.add_account(a);
    env.server.set_state(a, {{"name", a}, {"rows", ojson::array({std::string("买家") + a})}, {"keep_rows", true}});
    env.params->save_web_cookie(lq::test::double_login(a)["cookies"], a, "testweb");
  }
  env.params->reset_showing_drivers();
  env.params->doudian_count = 2;
  // The first window's first page never finishes loading.
  env.server.set_state("", {{"hang_loads", 1}});
  const auto t0 = std::chrono::steady_clock::now();
  DoubleConsole console(*env.params, lq::test::double_spec(env.server), env.options());
  const auto start_took = std::chrono::steady_clock::now() - t0;
  const std::string first = "抖店第1号浏览器的页面在25秒内未能加载完成，暂时跳过该窗口，下次刷新浏览器时再试";
  EXPECT_TRUE(env.logged(first));
  EXPECT_LT(start_took, 90s);
  ASSERT_EQ(console.drivers.size(), 2u);

  console.check();  // only the second window is served
  ASSERT_EQ(env.records.size(), 1u);
  EXPECT_EQ(env.records[0].customer, "买家乙店");
  env.server.update_state("乙店", [](ojson& s) { s["rows"] = ojson::array(); });
  console.refresh_all_drvers();  // the first window's saved login goes in now
  env.reset();
  console.check();
  ASSERT_EQ(env.records.size(), 1u);
  EXPECT_EQ(env.records[0].customer, "买家甲店");

  // A reload that never finishes in the second window.
  env.server.update_state("乙店", [](ojson& s) {
    s["hang"] = true;
    s["rows"] = ojson::array({"买家丙"});
  });
  env.server.update_state("甲店", [](ojson& s) { s["rows"] = ojson::array({"买家丁"}); });
  env.reset();
  const auto t1 = std::chrono::steady_clock::now();
  console.refresh_all_drvers();
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 90s);
  EXPECT_TRUE(env.logged("抖店第2号浏览器的页面在25秒内未能加载完成，暂时跳过该窗口，下次刷新浏览器时再试"));
  console.check();
  ASSERT_EQ(env.records.size(), 1u);
  EXPECT_EQ(env.records[0].customer, "买家丁");
  env.server.update_state("乙店", [](ojson& s) { s["hang"] = false; });
  env.server.update_state("甲店", [](ojson& s) { s["rows"] = ojson::array(); });
  console.refresh_all_drvers();
  env.reset();
  console.check();
  ASSERT_EQ(env.records.size(), 1u);
  EXPECT_EQ(env.records[0].customer, "买家丙");
}

// A buyer whose answer always fails among three waiting buyers: given up
// after three attempts (a warning naming the buyer, a record with an empty
// reply), the other two answered in the passes after it, and the buyer
// answered normally once they write again. The failed answers restart
// nothing: no page is reloaded.
TEST(ReceptionFaults, ABuyerWhoseAnswerAlwaysFailsIsGivenUpAndTheOthersAreServed) {
  // The service refuses every question that ends with this message (a
  // message past the longest question would be cut, and then answered).
  const std::string refused(1000, 'x');
  Reception r({"甲店"}, [&](ConsoleEnv& env) {
    env.remote->answer = [](const lq::scripts::testing::FakeRemote::Ask& a) {
      if (a.msg.find("xxxx\", \"quote_links_info\"") != std::string::npos) return ojson{{"code", 0}, {"msg", "请求体过大"}};
      return ojson{{"code", 1}, {"msg", "ok"}, {"result", {{"ai_reply", "模型回复"}, {"quote", ojson::array()}}}};
    };
  });
  r.locked([&] { r.console->talks["买家甲"] = {"客户：" + refused}; });
  const int loads = r.env.server.hits(lq::test::kDoubleHost, "/console");
  r.show_rows("甲店", 0, {"买家甲", "买家乙", "买家丙"});

  r.passes(2);  // the first pass (at the start) found no row: attempts one and two
  EXPECT_TRUE(r.sent_to().empty());
  EXPECT_TRUE(r.env.lines_with("已放弃回复").empty());
  r.passes();  // the third: given up
  const std::string warning = "客户“买家甲”的消息已连续3次回复失败，已放弃回复该消息，请人工处理；客户发来新消息后将再次回复";
  EXPECT_TRUE(r.env.logged(warning));
  r.locked([&] {
    ASSERT_EQ(r.env.records.size(), 1u);
    EXPECT_EQ(r.env.records[0].customer, "买家甲");
    EXPECT_EQ(r.env.records[0].reply, "");
    EXPECT_EQ(r.env.records[0].question, refused);
  });
  r.passes(2);
  EXPECT_EQ(r.sent_to(), (std::vector<std::string>{"买家乙", "买家丙"}));
  EXPECT_EQ(r.env.params->restart_times.load(), 3);
  EXPECT_FALSE(r.env.logged("重启服务中..."));
  EXPECT_EQ(r.env.server.hits(lq::test::kDoubleHost, "/console"), loads) << "no page was reloaded";

  // Still the same message: read again, passed over, not asked.
  size_t asks = 0;
  r.locked([&] { asks = r.env.remote->asks.size(); });
  r.passes();
  r.locked([&] { EXPECT_EQ(r.env.remote->asks.size(), asks); });

  // The buyer writes again: answered with the normal answer.
  r.locked([&] {
    r.console->talks["买家甲"] = {"客户：" + refused, "客户：在吗？"};
    r.env.clock->advance(std::chrono::seconds(static_cast<int>(lq::adapters::kGivenUpRecheckSeconds)));
  });
  r.passes();
  EXPECT_EQ(r.sent_to(), (std::vector<std::string>{"买家乙", "买家丙", "买家甲"}));
  EXPECT_EQ(r.env.server.texts("sent").back(), "模型回复");
  r.locked([&] {
    EXPECT_EQ(r.env.records.back().customer, "买家甲");
    EXPECT_EQ(r.env.records.back().reply, "模型回复");
  });
  EXPECT_EQ(r.env.lines_with(warning).size(), 1u);
}

// The answer service down: each failure is counted for the outage alert,
// written to the error log and the log view, and nothing is restarted or
// reloaded; every waiting buyer is given up in turn with a record.
TEST(ReceptionFaults, WithTheAnswerServiceDownFailuresAreCountedAndNothingIsReloaded) {
  Reception r({"甲店"}, [](ConsoleEnv& env) {
    env.remote->answer = [](const lq::scripts::testing::FakeRemote::Ask&) {
      return ojson{{"code", 0}, {"msg", "服务不可用"}};
    };
  });
  const int loads = r.env.server.hits(lq::test::kDoubleHost, "/console");
  r.show_rows("甲店", 0, {"买家甲", "买家乙"});
  r.passes(6);
  EXPECT_EQ(r.env.params->restart_times.load(), 6);
  EXPECT_EQ(r.env.lines_with("错误信息：").size(), 6u);
  EXPECT_FALSE(r.env.logged("重启服务中..."));
  EXPECT_FALSE(r.env.logged("正在刷新浏览器..."));
  EXPECT_EQ(r.env.server.hits(lq::test::kDoubleHost, "/console"), loads);
  EXPECT_TRUE(r.sent_to().empty());
  r.locked([&] {
    ASSERT_EQ(r.env.records.size(), 2u);
    EXPECT_EQ(r.env.records[0].customer, "买家甲");
    EXPECT_EQ(r.env.records[1].customer, "买家乙");
  });
}

// The start line of a console comes once a window is attached; without
// one the log view says so, and the line follows the first window the
// monitor opens.
TEST(ReceptionFaults, TheStartLineWaitsForTheFirstAttachedWindow) {
  Reception r({}, [](ConsoleEnv& env) { env.params->doudian_count = 0; });
  EXPECT_FALSE(r.env.logged("已开启抖店监听！"));
  EXPECT_TRUE(r.env.logged("未能打开任何抖店浏览器窗口，暂时无法接待；可在监控窗口中添加浏览器窗口，打开后即开始接待"));
  r.env.params->drvers_for_add.set(ojson::parse(R"([{"name": "new", "platform": "testweb", "cookies": []}])"));
  r.passes();
  EXPECT_TRUE(r.env.logged("已开启抖店监听！"));
}

}  // namespace
