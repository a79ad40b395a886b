// The listen loops with scripted adapters on virtual time.
#include "runner/runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <optional>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/adapter.h"
#include "base/clock.h"
#include "base/logger.h"
#include "params/params.h"
#include "platform/platform.h"
#include "platform/sim.h"
#include "requset_data/http.h"

namespace {

namespace fs = std::filesystem;
using lq::adapters::AdapterFactory;
using lq::adapters::DesktopClientAdapter;
using lq::runner::Listen;
using lq::adapters::PollingAdapter;
using lq::runner::Runner;
using lq::adapters::WebConsoleAdapter;
using namespace std::chrono_literals;

// Virtual time that still lets other threads run between passes.
class YieldingClock : public lq::FakeClock {
 public:
  void sleep_for(std::chrono::milliseconds d) override {
    lq::FakeClock::sleep_for(d);
    std::this_thread::sleep_for(200us);
  }
};

// What a scripted call does: nothing, or throw.
using Script = std::deque<bool>;  // true = the call fails

bool next_fails(Script& s) {
  if (s.empty()) return false;
  bool f = s.front();
  s.pop_front();
  return f;
}

struct Recorder {
  std::mutex mu;
  std::vector<std::string> calls;
  void add(const std::string& c) {
    std::lock_guard lk(mu);
    calls.push_back(c);
  }
  std::vector<std::string> get() {
    std::lock_guard lk(mu);
    return calls;
  }
};

class Fixture : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("runner_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    lq::Params::Options o;
    o.default_records = false;
    o.start_sync_thread = false;
    o.device_id = [] { return std::string("AA:BB:CC:DD:EE:01"); };
    o.clock = clock_;
    params_ = std::make_unique<lq::Params>(std::move(o));
    params_->logger->set_target(log_);
    params_->logined = true;
    params_->stop_flag = false;
    params_->check_wait = 1;
  }
  void TearDown() override {
    runner_.reset();
    params_.reset();
    fs::remove_all(dir_);
  }

  // `own_clock` false leaves the runner on its default, the Params clock.
  Runner& make_runner(AdapterFactory f, bool own_clock = true) {
    Runner::Options o;
    o.factory = std::move(f);
    if (own_clock) o.clock = clock_;
    o.save_erro = [this](const std::string& t) {
      std::lock_guard lk(erro_mu_);
      erro_.push_back(t);
    };
    runner_ = std::make_unique<Runner>(*params_, std::move(o));
    return *runner_;
  }

  // Starts reception on the given platforms and waits until it stops by itself.
  void run_until_stopped(std::vector<std::string> platforms) {
    params_->selected_platforms.set(std::move(platforms));
    runner_->start();
    for (int i = 0; i < 5000 && !params_->stop_flag.load(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(params_->stop_flag.load()) << "reception did not stop";
    runner_->shutdown();
  }

  size_t erro_count() {
    std::lock_guard lk(erro_mu_);
    return erro_.size();
  }

  std::vector<std::string> messages() { return log_->messages(); }

  fs::path dir_;
  std::shared_ptr<YieldingClock> clock_ = std::make_shared<YieldingClock>();
  std::shared_ptr<lq::CapturingLogger> log_ = std::make_shared<lq::CapturingLogger>();
  std::unique_ptr<lq::Params> params_;
  std::unique_ptr<Runner> runner_;
  std::mutex erro_mu_;
  std::vector<std::string> erro_;
};

// A polling adapter (test platform or web console) following scripts; it
// stops reception after `passes` checks.
template <class Base>
class ScriptedPolling : public Base {
 public:
  ScriptedPolling(lq::Params& p, Recorder& r, int passes, Script checks, Script restarts,
                  Script refreshes = {})
      : p_(p), r_(r), passes_(passes), checks_(std::move(checks)), restarts_(std::move(restarts)),
        refreshes_(std::move(refreshes)) {}
  void check() override {
    r_.add("check");
    if (++done_ >= passes_) p_.stop("done");
    if (next_fails(checks_)) throw std::runtime_error("页面元素丢失");
  }
  void restart() override {
    r_.add("restart");
    if (next_fails(restarts_)) throw std::runtime_error("浏览器无响应");
  }
  void refresh_all_drvers() {
    r_.add("refresh");
    if (next_fails(refreshes_)) throw std::runtime_error("reload failed");
  }

 private:
  lq::Params& p_;
  Recorder& r_;
  int passes_;
  int done_ = 0;
  Script checks_, restarts_, refreshes_;
};

class ScriptedWeb : public ScriptedPolling<WebConsoleAdapter> {
 public:
  using ScriptedPolling<WebConsoleAdapter>::ScriptedPolling;
  void refresh_all_drvers() override { ScriptedPolling<WebConsoleAdapter>::refresh_all_drvers(); }
  size_t open_windows() const override { return 1; }
};

TEST(Dispatch, NameAndSwitchesChooseTheListenLoop) {
  struct Case {
    const char* name;
    bool pdd_web, doudian_web;
    Listen want;
  } cases[] = {
      {"拼多多", true, false, Listen::pdd_web},   {"拼多多", false, true, Listen::pdd},
      {"抖店", false, true, Listen::doudian_web}, {"抖店", true, false, Listen::doudian},
      {"京东", false, false, Listen::jingdong_web}, {"闲鱼", false, false, Listen::xianyv},
      {"千牛", true, true, Listen::qianniu},       {"微信", true, true, Listen::wechat},
      {"测试", true, true, Listen::test},          {"", true, true, Listen::none},
      {"测试 ", true, true, Listen::none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lq::runner::choose_listen(c.name, c.pdd_web, c.doudian_web), c.want) << c.name;
}

TEST_F(Fixture, TestListenerCountsLogsAndRestartsOnEveryFailedCheck) {
  Recorder rec;
  AdapterFactory f;
  f.tester = [&](lq::Params& p) {
    return std::make_unique<ScriptedPolling<PollingAdapter>>(p, rec, 4, Script{true, true, false, true},
                                                             Script{});
  };
  make_runner(std::move(f));
  run_until_stopped({"测试"});
  EXPECT_EQ(params_->restart_times.load(), 3);
  EXPECT_EQ(erro_count(), 3u);
  auto m = messages();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m[0], "已开启测试监听！");
  int error_lines = 0;
  for (auto& s : m)
    if (s.rfind("错误信息：\n页面元素丢失", 0) == 0) ++error_lines;
  EXPECT_EQ(error_lines, 3);
  EXPECT_EQ(rec.get(), (std::vector<std::string>{"check", "restart", "check", "restart", "check",
                                                 "check", "restart"}));
}

TEST_F(Fixture, FailedTestRestartIsNamedButNotCounted) {
  Recorder rec;
  AdapterFactory f;
  f.tester = [&](lq::Params& p) {
    return std::make_unique<ScriptedPolling<PollingAdapter>>(p, rec, 1, Script{true}, Script{true});
  };
  make_runner(std::move(f));
  run_until_stopped({"测试"});
  EXPECT_EQ(params_->restart_times.load(), 1);
  EXPECT_EQ(erro_count(), 2u) << "the step's failure and the restart's";
  auto m = messages();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[2], "测试重启服务失败：浏览器无响应");
}

TEST_F(Fixture, SignOutStopsReceptionAfterThePass) {
  Recorder rec;
  AdapterFactory f;
  f.tester = [&](lq::Params& p) {
    return std::make_unique<ScriptedPolling<PollingAdapter>>(p, rec, 1000, Script{}, Script{});
  };
  make_runner(std::move(f));
  params_->logined = false;
  run_until_stopped({"测试"});
  EXPECT_EQ(params_->stop_info.get(), "已退出登录");
  EXPECT_EQ(rec.get().size(), 1u);
}

TEST_F(Fixture, StopAlreadySetStillBuildsAndAnnouncesButNeverChecks) {
  Recorder rec;
  AdapterFactory f;
  f.tester = [&](lq::Params& p) {
    return std::make_unique<ScriptedPolling<PollingAdapter>>(p, rec, 1000, Script{}, Script{});
  };
  make_runner(std::move(f));
  params_->stop_flag = true;
  params_->selected_platforms.set({"测试"});
  runner_->start();
  for (int i = 0; i < 2000 && messages().empty(); ++i) std::this_thread::sleep_for(1ms);
  runner_->shutdown();
  EXPECT_EQ(messages(), std::vector<std::string>{"已开启测试监听！"});
  EXPECT_TRUE(rec.get().empty());
}

// The restart ladders of the web consoles: one attempt or two. A failed
// restart says its reason in the log view and the error log.
TEST_F(Fixture, WebRestartLadders) {
  struct Case {
    const char* platform;
    Script restarts;
    int error_texts;            // error-log entries
    const char* failure_text;   // "" = none expected
  } cases[] = {
      {"闲鱼", {true}, 2, "闲鱼重启服务失败：浏览器无响应"},
      {"抖店", {true}, 2, "抖店重启服务失败：浏览器无响应"},
      {"抖店", {false}, 1, ""},
      {"京东", {true, false}, 2, ""},
      {"拼多多", {true, true}, 3, "拼多多重启服务失败：浏览器无响应"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.platform);
    TearDown();
    log_ = std::make_shared<lq::CapturingLogger>();
    erro_.clear();
    SetUp();
    Recorder rec;
    auto make = [&](lq::Params& p) -> std::unique_ptr<WebConsoleAdapter> {
      auto a = std::make_unique<ScriptedWeb>(p, rec, 1, Script{true}, c.restarts);
      a->refresh_time = clock_->now_seconds();
      return a;
    };
    AdapterFactory f;
    f.xianyv_web = f.doudian_web = f.jingdong_web = f.pdd_web = make;
    make_runner(std::move(f));
    run_until_stopped({c.platform});
    EXPECT_EQ(params_->restart_times.load(), 1);
    EXPECT_EQ(erro_count(), static_cast<size_t>(c.error_texts));
    auto m = messages();
    bool has_failure = !m.empty() && m.back() == c.failure_text;
    EXPECT_EQ(has_failure, *c.failure_text != 0);
  }
}

// How many checks came before each reload.
std::vector<size_t> reloads_after_checks(Recorder& rec) {
  std::vector<size_t> at;
  size_t checks = 0;
  for (auto& c : rec.get()) {
    if (c == "check") ++checks;
    if (c == "refresh") at.push_back(checks);
  }
  return at;
}

TEST_F(Fixture, WebConsolesReloadOncePerInterval) {
  Recorder rec;
  params_->refresh_interval = 10;
  AdapterFactory f;
  f.jingdong_web = [&](lq::Params& p) -> std::unique_ptr<WebConsoleAdapter> {
    auto a = std::make_unique<ScriptedWeb>(p, rec, 25, Script{}, Script{});
    a->refresh_time = clock_->now_seconds();
    return a;
  };
  make_runner(std::move(f));
  run_until_stopped({"京东"});
  // One pass a virtual second, the first at the build time: a reload once
  // strictly more than 10 s have passed since the build, then since each reload.
  EXPECT_EQ(reloads_after_checks(rec), (std::vector<size_t>{12, 23}));
}

// An adapter stamps its reload time from the Params clock; by default the
// runner's reload check reads that same stepped clock.
TEST_F(Fixture, ReloadCheckReadsTheParamsClockByDefault) {
  Recorder rec;
  params_->refresh_interval = 10;
  AdapterFactory f;
  f.doudian_web = [&](lq::Params& p) -> std::unique_ptr<WebConsoleAdapter> {
    auto a = std::make_unique<ScriptedWeb>(p, rec, 25, Script{}, Script{});
    a->refresh_time = p.clock().now_seconds();
    return a;
  };
  make_runner(std::move(f), /*own_clock=*/false);
  run_until_stopped({"抖店"});
  EXPECT_EQ(reloads_after_checks(rec), (std::vector<size_t>{12, 23}));
}

// A desktop adapter's constructor that waits for its client window watches
// the stop flag only: shutdown must not wait on it for ever.
TEST_F(Fixture, ShutdownEndsAConstructorWaitingForItsWindow) {
  std::atomic<bool> waiting{false};
  struct Waiting : DesktopClientAdapter {
    Waiting(lq::Params& p, std::atomic<bool>& w) {
      w = true;
      while (!p.stop_flag.load()) p.clock().sleep_for(1s);
    }
    void reply() override {}
    void restart() override {}
  };
  AdapterFactory f;
  f.qianniu = [&](lq::Params& p) -> std::unique_ptr<DesktopClientAdapter> {
    return std::make_unique<Waiting>(p, waiting);
  };
  make_runner(std::move(f));
  params_->selected_platforms.set({"千牛"});
  runner_->start();
  for (int i = 0; i < 5000 && !waiting.load(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(waiting.load());
  runner_->shutdown();
  EXPECT_TRUE(params_->stop_flag.load());
}

TEST_F(Fixture, FailedReloadIsAFailedStep) {
  Recorder rec;
  params_->refresh_interval = 0;
  AdapterFactory f;
  f.xianyv_web = [&](lq::Params& p) -> std::unique_ptr<WebConsoleAdapter> {
    auto a = std::make_unique<ScriptedWeb>(p, rec, 1, Script{}, Script{}, Script{true});
    a->refresh_time = clock_->now_seconds() - 5;
    return a;
  };
  make_runner(std::move(f));
  run_until_stopped({"闲鱼"});
  EXPECT_EQ(params_->restart_times.load(), 1);
  EXPECT_EQ(rec.get(), (std::vector<std::string>{"check", "refresh", "restart"}));
}

// A desktop client adapter following scripts per method.
class ScriptedDesktop : public DesktopClientAdapter {
 public:
  ScriptedDesktop(lq::Params& p, Recorder& r, Script step, Script restart_reply, Script rediscover)
      : p_(p), r_(r), step_(std::move(step)), rr_(std::move(restart_reply)),
        rd_(std::move(rediscover)) {
    myname = "店小二";
    window = true;
  }
  bool check_unread() override { return unread("check_unread"); }
  bool check_unread_by_notion() override { return unread("check_unread_by_notion"); }
  void update() override { r_.add("update"); }
  void reply() override {
    r_.add("reply");
    if (in_recovery_ && next_fails(rr_)) throw std::runtime_error("reply failed");
  }
  void restart() override {
    r_.add("restart");
    in_recovery_ = true;
  }
  void check_client_update() override { r_.add("check_client_update"); }
  void check_and_close_tip_up() override { r_.add("check_and_close_tip_up"); }
  void find_myname_and_window() override { rediscover("find_myname_and_window"); }
  void get_window() override { rediscover("get_window"); }

 private:
  bool unread(const char* name) {
    r_.add(name);
    in_recovery_ = false;
    if (++passes_ >= 1) p_.stop_flag = true;  // one pass
    if (next_fails(step_)) throw std::runtime_error("控件不存在");
    return true;
  }
  void rediscover(const char* name) {
    r_.add(name);
    if (next_fails(rd_)) throw std::runtime_error("window gone");
  }
  lq::Params& p_;
  Recorder& r_;
  Script step_, rr_, rd_;
  int passes_ = 0;
  bool in_recovery_ = false;
};

// Desktop clients are served only on a desktop with element trees; on any
// other the platform is reported as not available and nothing is built.
TEST_F(Fixture, DesktopEntriesBuildOnlyWithElementTrees) {
  struct Case {
    std::shared_ptr<lq::platform::Backend> backend;
    bool built;
  } cases[] = {{std::make_shared<lq::platform::SimBackend>(), true},
               {lq::platform::make_null_backend("no display"), false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.backend->name());
    lq::platform::install(c.backend);
    Recorder rec;
    int built = 0;
    AdapterFactory f;
    f.wechat = lq::adapters::where_element_trees([&](lq::Params& p) -> std::unique_ptr<DesktopClientAdapter> {
      ++built;
      return std::make_unique<ScriptedDesktop>(p, rec, Script{}, Script{}, Script{});
    });
    make_runner(std::move(f));
    params_->stop_flag = false;
    params_->selected_platforms.set({"微信"});
    runner_->run("微信", 0);  // one listener on this thread; it ends at once when nothing was built
    if (!c.built) {
      auto m = messages();
      ASSERT_FALSE(m.empty());
      EXPECT_EQ(m.back().rfind("微信接待启动失败", 0), 0u);
      EXPECT_NE(m.back().find("此平台在本系统上不可用"), std::string::npos);
    }
    EXPECT_EQ(built, c.built ? 1 : 0);
    params_->stop("done");
    lq::platform::install(nullptr);
  }
}

TEST_F(Fixture, DesktopRecoveryLadders) {
  struct Case {
    const char* platform;
    Script rr, rd;
    std::vector<std::string> calls;
    int error_texts;
    std::vector<std::string> tail;  // last log lines
    const char* stop_info;          // "" = stop_info untouched
  } cases[] = {
      {"微信", {false}, {}, {"check_unread", "restart", "reply"}, 1, {}, ""},
      {"抖店",
       {true},
       {false},
       {"check_client_update", "check_unread", "restart", "reply", "find_myname_and_window"},
       2,
       {"重启失败，无法继续处理此次消息，正在重新获取目标窗口", "已恢复正常监听"},
       ""},
      {"拼多多",
       {true},
       {true},
       {"check_client_update", "check_and_close_tip_up", "check_unread", "restart", "reply",
        "get_window"},
       3,
       {"无法获取到目标窗口，请检查拼多多工作台是否处于开启状态"},
       "无法获取拼多多客户端信息，请确保已经打开并登录了拼多多客户端。然后请重新开始接待！"},
      {"千牛",
       {true},
       {true},
       {"check_unread_by_notion", "restart", "reply", "find_myname_and_window"},
       3,
       {"无法获取到目标窗口，请检查千牛接待中心是否处于开启状态"},
       "无法获取千牛客户端信息，请确保已经打开并登录了千牛，且已经打开了接待中心。然后请重新开始接待！"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.platform);
    TearDown();
    log_ = std::make_shared<lq::CapturingLogger>();
    erro_.clear();
    SetUp();
    params_->use_pdd_web = false;
    params_->use_doudian_web = false;
    Recorder rec;
    auto make = [&](lq::Params& p) -> std::unique_ptr<DesktopClientAdapter> {
      return std::make_unique<ScriptedDesktop>(p, rec, Script{true}, c.rr, c.rd);
    };
    AdapterFactory f;
    f.qianniu = f.pdd = f.doudian = f.wechat = make;
    make_runner(std::move(f));
    run_until_stopped({c.platform});
    EXPECT_EQ(rec.get(), c.calls);
    EXPECT_EQ(params_->restart_times.load(), 1);
    EXPECT_EQ(erro_count(), static_cast<size_t>(c.error_texts));
    auto m = messages();
    ASSERT_GE(m.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(m.end() - c.tail.size(), m.end()), c.tail);
    if (*c.stop_info) {
      EXPECT_EQ(params_->stop_info.get(), c.stop_info);
    }
  }
}

TEST_F(Fixture, DesktopStartChecksStopReceptionWithThePlatformsReason) {
  struct Case {
    const char* platform;
    bool has_name, has_window;
    const char* reason;  // "" = no stop, the start line is written
  } cases[] = {
      {"拼多多", false, false, "请输入正确的拼多多商家版接待账号的昵称"},
      {"拼多多", true, false,
       "无法获取拼多多商家版客户端信息，请确保已经打开并登录了拼多多商家版，且已经打开了消息接待中心。然后请重新开始接待！"},
      {"微信", false, false, "无法获取微信客户端信息，请确保已经打开并登录了微信，并且打开微信窗口！"},
      {"抖店", false, true,
       "无法获取抖店商家版客户端信息，请确保已经打开并登录了抖店商家版，且已经打开了消息接待中心。然后请重新开始接待！"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + (c.has_name ? " name" : "") + (c.has_window ? " window" : ""));
    TearDown();
    log_ = std::make_shared<lq::CapturingLogger>();
    SetUp();
    params_->use_pdd_web = false;
    params_->use_doudian_web = false;
    Recorder rec;
    auto make = [&](lq::Params& p) -> std::unique_ptr<DesktopClientAdapter> {
      auto a = std::make_unique<ScriptedDesktop>(p, rec, Script{}, Script{}, Script{});
      if (!c.has_name) a->myname.clear();
      a->window = c.has_window;
      return a;
    };
    AdapterFactory f;
    f.pdd = f.doudian = f.wechat = make;
    make_runner(std::move(f));
    run_until_stopped({c.platform});
    EXPECT_EQ(params_->stop_info.get(), c.reason);
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(rec.get().empty());
  }
}

// Two platforms never run a step at the same time.
TEST_F(Fixture, OneStepAtATimeAcrossPlatforms) {
  std::atomic<int> inside{0}, overlaps{0}, steps{0};
  struct Busy : WebConsoleAdapter {
    std::atomic<int>&inside, &overlaps, &steps;
    lq::Params& p;
    Busy(std::atomic<int>& i, std::atomic<int>& o, std::atomic<int>& s, lq::Params& pp)
        : inside(i), overlaps(o), steps(s), p(pp) {
      refresh_time = 1e18;
    }
    void check() override {
      if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
      std::this_thread::sleep_for(300us);
      inside.fetch_sub(1);
      if (steps.fetch_add(1) > 200) p.stop("done");
    }
    void restart() override {}
    void refresh_all_drvers() override {}
    size_t open_windows() const override { return 1; }
  };
  AdapterFactory f;
  auto make = [&](lq::Params& p) -> std::unique_ptr<WebConsoleAdapter> {
    return std::make_unique<Busy>(inside, overlaps, steps, p);
  };
  f.xianyv_web = f.jingdong_web = f.doudian_web = make;
  f.tester = [&](lq::Params& p) -> std::unique_ptr<PollingAdapter> {
    return std::make_unique<Busy>(inside, overlaps, steps, p);
  };
  make_runner(std::move(f));
  run_until_stopped({"闲鱼", "京东", "抖店", "测试"});
  EXPECT_GT(steps.load(), 200);
  EXPECT_EQ(overlaps.load(), 0);
}

// While paused no listener takes the reply lock, and a stop ends it.
TEST_F(Fixture, PauseNeverTakesTheLockAndStopEndsIt) {
  Recorder rec;
  AdapterFactory f;
  f.tester = [&](lq::Params& p) {
    return std::make_unique<ScriptedPolling<PollingAdapter>>(p, rec, 1000, Script{}, Script{});
  };
  make_runner(std::move(f));
  params_->pause_flag = true;
  std::unique_lock held(runner_->reply_lock());
  params_->selected_platforms.set({"测试"});
  runner_->start();
  for (int i = 0; i < 2000 && messages().empty(); ++i) std::this_thread::sleep_for(1ms);
  auto before = clock_->slept();
  for (int i = 0; i < 2000 && clock_->slept() < before + 5s; ++i) std::this_thread::sleep_for(1ms);
  params_->stop("已为您停止接待");
  runner_->shutdown();  // returns although the lock is still held here
  held.unlock();
  EXPECT_TRUE(rec.get().empty());
  EXPECT_EQ(messages(), std::vector<std::string>{"已开启测试监听！"});
}

// After a stop each listener ends once its step is done: wait_ended waits
// for that within its time, and joins nothing (the program's end when its
// display went away).
TEST_F(Fixture, WaitEndedWaitsForTheStepUnderWay) {
  std::atomic<bool> in_step{false}, release{false}, step_done{false};
  struct Blocking : PollingAdapter {
    Blocking(std::atomic<bool>& in, std::atomic<bool>& go, std::atomic<bool>& done) : in_(in), go_(go), done_(done) {}
    void check() override {
      in_ = true;
      while (!go_) std::this_thread::sleep_for(1ms);
      done_ = true;
    }
    void restart() override {}
    std::atomic<bool>&in_, &go_, &done_;
  };
  AdapterFactory f;
  f.tester = [&](lq::Params&) { return std::make_unique<Blocking>(in_step, release, step_done); };
  make_runner(std::move(f));
  params_->selected_platforms.set({"测试"});
  runner_->start();
  for (int i = 0; i < 10000 && !in_step; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(in_step);
  params_->stop("已为您停止接待");
  EXPECT_FALSE(runner_->wait_ended(50ms));
  release = true;
  EXPECT_TRUE(runner_->wait_ended(30s));
  EXPECT_TRUE(step_done);
  runner_->shutdown();
}

// A runner on real time whose test platform only counts its checks.
class RealTimeCounting : public Fixture {
 protected:
  void make_counting_runner(double check_wait) {
    AdapterFactory f;
    struct Counting : PollingAdapter {
      explicit Counting(std::atomic<int>& n) : n_(n) {}
      void check() override { ++n_; }
      void restart() override {}
      std::atomic<int>& n_;
    };
    f.tester = [this](lq::Params&) { return std::make_unique<Counting>(checks); };
    Runner::Options o;
    o.factory = std::move(f);
    o.clock = lq::system_clock();
    runner_ = std::make_unique<Runner>(*params_, std::move(o));
    params_->check_wait = check_wait;
    params_->selected_platforms.set({"测试"});
  }
  bool wait_checks(int n) {
    for (int i = 0; i < 10000 && checks.load() < n; ++i) std::this_thread::sleep_for(1ms);
    return checks.load() >= n;
  }
  std::atomic<int> checks{0};
};

// On real time a listener waiting between passes ends as soon as
// reception ends, whether by a stop or by a new start, instead of waiting
// its interval out.
TEST_F(RealTimeCounting, StopAndNewStartEndAListenerWaiting) {
  make_counting_runner(600);
  const auto t0 = std::chrono::steady_clock::now();
  runner_->start();
  ASSERT_TRUE(wait_checks(1));
  runner_->start();  // the first listener leaves its wait for the second
  ASSERT_TRUE(wait_checks(2));
  params_->stop("已为您停止接待");
  runner_->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s);
  EXPECT_EQ(checks.load(), 2);
}

// On real time the test platform's listener looks at the test chat again
// only after a reception event (the chat reports its changes), however
// short the check interval; a pause ends with the event of its resume.
TEST_F(RealTimeCounting, TestListenerWaitsForTheNextEvent) {
  make_counting_runner(0);
  runner_->start();
  ASSERT_TRUE(wait_checks(1));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(checks.load(), 1);  // nothing happened: no second look
  params_->reception_event();
  ASSERT_TRUE(wait_checks(2));
  params_->pause_flag = true;
  params_->reception_event();
  std::this_thread::sleep_for(200ms);
  const int paused = checks.load();
  params_->pause_flag = false;
  params_->reception_event();
  ASSERT_TRUE(wait_checks(paused + 1));
  params_->stop("已为您停止接待");
  runner_->shutdown();
}

// An error log that cannot be written (a full disc, a folder that cannot be
// written) is said once in the log view, and again only after it could be
// written meanwhile; every failed step is still shown, a failed restart
// (whose error text goes to the error log only) too, and reception goes on
// to its last pass.
TEST_F(Fixture, AnErrorLogThatCannotBeWrittenIsSaidOnceAndReceptionGoesOn) {
  Recorder rec;
  AdapterFactory f;
  f.tester = [&](lq::Params& p) {
    return std::make_unique<ScriptedPolling<PollingAdapter>>(p, rec, 6, Script{true, true, false, true, true},
                                                             Script{true});
  };
  Runner::Options o;
  o.factory = std::move(f);
  o.clock = clock_;
  int writes = 0;
  o.save_erro = [&writes](const std::string&) {
    // The third failure's record is written; the others are not.
    if (++writes != 3) throw std::system_error(ENOSPC, std::generic_category(), "cannot write the error log");
  };
  runner_ = std::make_unique<Runner>(*params_, std::move(o));
  run_until_stopped({"测试"});
  EXPECT_EQ(params_->stop_info.get(), "done");
  EXPECT_EQ(rec.get().size(), 10u);  // six checks, four restarts
  int said = 0, shown = 0;
  for (const auto& m : messages()) {
    said += m.rfind("错误日志无法写入", 0) == 0 && m.find("No space left on device") != std::string::npos;
    shown += m.rfind("错误信息：\n页面元素丢失", 0) == 0;
  }
  EXPECT_EQ(said, 2);  // at the first failure, and after the write that went through
  EXPECT_EQ(shown, 4);
  const auto all = messages();
  EXPECT_EQ(std::count(all.begin(), all.end(), "测试重启服务失败：浏览器无响应"), 1);
}

// A listener that a failure ends outside its steps' handler (here the log
// view refusing its start line) says so in the log view and stops
// reception with the reason, which the main window and the monitor show.
TEST_F(Fixture, AListenerEndedByAFailureSaysSoAndStopsReception) {
  struct RefusingLog : lq::Logger {
    std::shared_ptr<lq::CapturingLogger> to;
    void log(lq::LogLevel level, const std::string& message) override {
      if (message == "已开启测试监听！") throw std::runtime_error("日志视图已关闭");
      to->log(level, message);
    }
  };
  auto refusing = std::make_shared<RefusingLog>();
  refusing->to = log_;
  params_->logger->set_target(refusing);
  Recorder rec;
  AdapterFactory f;
  f.tester = [&](lq::Params& p) {
    return std::make_unique<ScriptedPolling<PollingAdapter>>(p, rec, 1000, Script{}, Script{});
  };
  make_runner(std::move(f));
  run_until_stopped({"测试"});
  const std::string reason = params_->stop_info.get();
  EXPECT_EQ(reason.rfind("测试接待意外停止", 0), 0u) << reason;
  ASSERT_FALSE(messages().empty());
  EXPECT_EQ(messages().back().rfind(reason + "\n错误信息：\n日志视图已关闭", 0), 0u) << messages().back();
  EXPECT_TRUE(rec.get().empty());
}

// A platform whose adapter cannot be built says so; the others go on.
TEST_F(Fixture, FailedConstructionLeavesTheOthersRunning) {
  Recorder rec;
  AdapterFactory f;
  std::atomic<bool> tried{false};
  f.xianyv_web = [&](lq::Params&) -> std::unique_ptr<WebConsoleAdapter> {
    tried = true;
    throw std::runtime_error("找不到浏览器驱动");
  };
  // The test platform's five passes would otherwise be over, and reception
  // stopped, before a busy machine ran the other listener at all.
  f.tester = [&](lq::Params& p) {
    for (int i = 0; i < 5000 && !tried; ++i) std::this_thread::sleep_for(1ms);
    return std::make_unique<ScriptedPolling<PollingAdapter>>(p, rec, 5, Script{}, Script{});
  };
  make_runner(std::move(f));
  run_until_stopped({"闲鱼", "测试"});
  EXPECT_EQ(rec.get().size(), 5u);
  EXPECT_EQ(params_->stop_info.get(), "done");
  bool named = false;
  for (auto& m : messages())
    if (m.rfind("闲鱼接待启动失败", 0) == 0 && m.find("找不到浏览器驱动") != std::string::npos) named = true;
  EXPECT_TRUE(named);
}

// A start where no ticked platform can run stops reception with the reason
// (so the start button comes back); each failure reads as a message, a line
// break and the trace.
TEST_F(Fixture, StartWhereNoPlatformCanRunStopsWithTheReason) {
  AdapterFactory f;
  f.xianyv_web = [](lq::Params&) -> std::unique_ptr<WebConsoleAdapter> {
    throw std::runtime_error("找不到浏览器驱动");
  };
  make_runner(std::move(f));  // nothing for the test platform or JD
  run_until_stopped({"闲鱼", "测试", "京东"});
  const std::string reason = params_->stop_info.get();
  EXPECT_NE(reason.find("无法开始接待"), std::string::npos) << reason;
  for (const char* name : {"闲鱼", "测试", "京东"}) EXPECT_NE(reason.find(name), std::string::npos) << reason;
  bool separated = false;
  for (auto& m : messages())
    if (m.rfind("闲鱼接待启动失败：\n找不到浏览器驱动\nTraceback (most recent call last):", 0) == 0) separated = true;
  EXPECT_TRUE(separated);
  auto m = messages();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back(), reason);  // also in the monitor's log

  // One platform that runs is enough: reception goes on.
  Recorder rec;
  AdapterFactory g;
  g.tester = [&](lq::Params& p) {
    return std::make_unique<ScriptedPolling<PollingAdapter>>(p, rec, 3, Script{}, Script{});
  };
  make_runner(std::move(g));
  params_->stop_flag = false;
  run_until_stopped({"京东", "测试"});
  EXPECT_EQ(params_->stop_info.get(), "done");
}

// A step cut short by a stop (a request aborted in flight) is no failure;
// a step that fails for another reason as reception stops still counts (the
// other tests).
TEST_F(Fixture, StepEndedByTheStopIsNotCounted) {
  static std::atomic<bool> aborted{false};
  struct StopsThenFails : PollingAdapter {
    lq::Params& p;
    explicit StopsThenFails(lq::Params& params) : p(params) {}
    void check() override {
      p.stop("已为您停止接待");
      // As an exchange in flight sees the stop and ends.
      auto* scope = lq::requset_data::http::AbortWhen::current();
      if (scope && scope->requested()) {
        aborted = true;
        throw std::runtime_error("Request aborted.");
      }
    }
    void restart() override {}
  };
  AdapterFactory f;
  f.tester = [](lq::Params& p) { return std::make_unique<StopsThenFails>(p); };
  make_runner(std::move(f));
  run_until_stopped({"测试"});
  EXPECT_TRUE(aborted.load());
  EXPECT_EQ(params_->restart_times.load(), 0);
  EXPECT_EQ(erro_count(), 0u);
}

// A keeper that says which conversation a step had in hand, as the reply
// core does, and notes what the listener gives up.
struct ScriptedKeeper : lq::adapters::ConversationKeeper {
  std::optional<lq::adapters::Conversation> hand;
  std::vector<std::string> given_up;
  int steps = 0;
  void step_begins() override {
    ++steps;
    hand.reset();
  }
  std::optional<lq::adapters::Conversation> in_hand() const override { return hand; }
  void give_up(const lq::adapters::Conversation& c) override { given_up.push_back(c.buyer + "|" + c.question); }
};

// A polling adapter whose every check serves the next conversation of a
// script ("" = none) and fails, as an answer the service refused would
// (StepFailed) or another failure.
struct FailingConversations : PollingAdapter {
  lq::Params& p;
  Recorder& r;
  ScriptedKeeper& keeper;  // the test's: it outlives the listener's adapter
  std::deque<std::pair<std::string, std::string>> script;  // buyer, question
  bool step_failed;
  FailingConversations(lq::Params& params, Recorder& rec, ScriptedKeeper& k, bool answer_failed)
      : p(params), r(rec), keeper(k), step_failed(answer_failed) {}
  void check() override {
    r.add("check");
    if (script.empty()) {
      p.stop("done");
      return;
    }
    auto [buyer, question] = script.front();
    script.pop_front();
    if (script.empty()) p.stop("done");
    if (buyer.empty()) return;
    keeper.hand = lq::adapters::Conversation{"店小二", buyer, question};
    if (step_failed) throw lq::adapters::StepFailed("AI回复获取失败");
    throw std::runtime_error("页面元素丢失");
  }
  void restart() override { r.add("restart"); }
  lq::adapters::ConversationKeeper* conversations() override { return &keeper; }
};

// Three failed attempts at the same question give a conversation up, once;
// a new question counts afresh. A failed answer is counted and written like
// any failed step but restarts nothing; another failure still restarts.
TEST_F(Fixture, TheThirdFailureForTheSameQuestionGivesTheConversationUp) {
  for (bool answer_failed : {true, false}) {
    SCOPED_TRACE(answer_failed ? "failed answers" : "other failures");
    TearDown();
    log_ = std::make_shared<lq::CapturingLogger>();
    erro_.clear();
    SetUp();
    Recorder rec;
    ScriptedKeeper keeper;
    AdapterFactory f;
    f.tester = [&](lq::Params& p) {
      auto a = std::make_unique<FailingConversations>(p, rec, keeper, answer_failed);
      a->script = {{"甲", "在吗"}, {"乙", "发货"}, {"甲", "在吗"}, {"", ""},  {"甲", "在吗"},
                   {"乙", "发货"}, {"甲", "在吗？"}, {"甲", "在吗？"}, {"乙", "发货"}};
      return a;
    };
    make_runner(std::move(f));
    params_->selected_platforms.set({"测试"});
    runner_->run("测试", 0);
    EXPECT_EQ(keeper.given_up, (std::vector<std::string>{"甲|在吗", "乙|发货"}));
    EXPECT_EQ(keeper.steps, 9);
    EXPECT_EQ(params_->restart_times.load(), 8);
    EXPECT_EQ(erro_count(), 8u);
    size_t restarts = 0;
    for (auto& c : rec.get()) restarts += c == "restart";
    EXPECT_EQ(restarts, answer_failed ? 0u : 8u);
  }
}

// A desktop client whose retry after the restart fails to answer too: the
// client is not looked for again.
TEST_F(Fixture, AFailedAnswerOfADesktopClientRestartsNothing) {
  struct Desktop : ScriptedDesktop {
    using ScriptedDesktop::ScriptedDesktop;
    void reply() override {
      ScriptedDesktop::reply();
      throw lq::adapters::StepFailed("AI回复获取失败");
    }
  };
  Recorder rec;
  AdapterFactory f;
  f.wechat = [&](lq::Params& p) -> std::unique_ptr<DesktopClientAdapter> {
    return std::make_unique<Desktop>(p, rec, Script{}, Script{}, Script{});
  };
  make_runner(std::move(f));
  run_until_stopped({"微信"});
  EXPECT_EQ(rec.get(), (std::vector<std::string>{"check_unread", "reply"}));
  EXPECT_EQ(params_->restart_times.load(), 1);
  EXPECT_EQ(erro_count(), 1u);
}

// A web console's windows stay open when reception stops: its adapter is
// kept until the platform's next start (which closes them before opening
// new ones) or the runner's end.
TEST_F(Fixture, AStoppedWebConsoleKeepsItsWindowsUntilTheNextStart) {
  std::atomic<int> alive{0};
  struct Kept : WebConsoleAdapter {
    std::atomic<int>& alive;
    lq::Params& p;
    Kept(std::atomic<int>& a, lq::Params& params) : alive(a), p(params) {
      ++alive;
      refresh_time = 1e18;
    }
    ~Kept() override { --alive; }
    void check() override { p.stop("done"); }
    void restart() override {}
    void refresh_all_drvers() override {}
    size_t open_windows() const override { return 1; }
  };
  std::atomic<int> built{0}, alive_at_build{-1};
  AdapterFactory f;
  f.pdd_web = [&](lq::Params& p) -> std::unique_ptr<WebConsoleAdapter> {
    alive_at_build = alive.load();
    ++built;
    return std::make_unique<Kept>(alive, p);
  };
  make_runner(std::move(f));
  params_->use_pdd_web = true;
  runner_->run("拼多多", 0);  // one listener on this thread, until reception stops
  EXPECT_EQ(alive.load(), 1);
  params_->stop_flag = false;
  params_->selected_platforms.set({"拼多多"});
  runner_->start();
  for (int i = 0; i < 5000 && built.load() < 2; ++i) std::this_thread::sleep_for(1ms);
  for (int i = 0; i < 5000 && !params_->stop_flag.load(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(alive_at_build.load(), 0) << "the old windows close before new ones open";
  runner_.reset();
  EXPECT_EQ(alive.load(), 0);
}

// The start line comes once a window is attached; until then the log view
// says that none could be opened.
TEST_F(Fixture, AWebConsoleAnnouncesReceptionOnceAWindowIsAttached) {
  struct Opening : WebConsoleAdapter {
    lq::Params& p;
    int checks = 0;
    explicit Opening(lq::Params& params) : p(params) { refresh_time = 1e18; }
    void check() override {
      if (++checks == 3) p.stop("done");
    }
    void restart() override {}
    void refresh_all_drvers() override {}
    size_t open_windows() const override { return checks >= 2 ? 1 : 0; }
  };
  AdapterFactory f;
  f.jingdong_web = [](lq::Params& p) -> std::unique_ptr<WebConsoleAdapter> { return std::make_unique<Opening>(p); };
  make_runner(std::move(f));
  run_until_stopped({"京东"});
  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "未能打开任何京东浏览器窗口，暂时无法接待；可在监控窗口中添加浏览器窗口，打开后即开始接待",
                            "已开启京东网页版监听！"}));
}

// A new start ends the listeners of the previous one first.
TEST_F(Fixture, NewStartNeverLeavesTwoListenersForOnePlatform) {
  std::atomic<int> alive{0}, most{0};
  struct Counted : PollingAdapter {
    std::atomic<int>&alive, &most;
    Counted(std::atomic<int>& a, std::atomic<int>& m) : alive(a), most(m) {
      int now = alive.fetch_add(1) + 1;
      int prev = most.load();
      while (now > prev && !most.compare_exchange_weak(prev, now)) {}
    }
    ~Counted() override { alive.fetch_sub(1); }
    void check() override { std::this_thread::sleep_for(100us); }
    void restart() override {}
  };
  AdapterFactory f;
  f.tester = [&](lq::Params&) { return std::make_unique<Counted>(alive, most); };
  make_runner(std::move(f));
  params_->selected_platforms.set({"测试"});
  for (int i = 0; i < 5; ++i) {
    runner_->start();
    std::this_thread::sleep_for(2ms);
  }
  // The newest start's listener comes up once the older ones have ended.
  for (int i = 0; i < 5000 && alive.load() == 0; ++i) std::this_thread::sleep_for(1ms);
  params_->stop("已为您停止接待");
  runner_->shutdown();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(alive.load(), 0);
}

}  // namespace
