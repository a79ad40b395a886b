// The Xianyu web chat with the runner's listener, in headless Chromium on a
// fixture chat page and the test desktop for browsers: the windows' life
// (start windows, saved logins, window requests of the monitor, reload,
// restart) runs, while no window is ever taken as signed in and nothing is
// read, answered or recorded. One runner and one set of browsers serve the
// whole suite; each case works on the windows as the earlier ones left them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "adapters/factory/factory.h"
#include "adapters/web_console/console_env.h"
#include "adapters/xianyv_web/xianyv_web.h"
#include "platform/platform.h"
#include "runner/runner.h"

namespace {

using lq::adapters::XianYvWeb;
using lq::test::ConsoleEnv;
using namespace std::chrono_literals;
using ojson = nlohmann::ordered_json;

const char* kHost = "www.xy.test";
const char* kChat = "/im";
const char* kWarning =
    "闲鱼网页版目前仅打开浏览器窗口并保持登录，不会读取、回复或记录闲鱼客户的消息，请手动接待闲鱼客户。";

// A chat page titled like the Xianyu chat, showing who is signed in, a
// buyer's message and a message box that logs what is sent from it. The
// adapter knows none of it.
const char* kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>闲鱼 - 消息</title>
<script src="/__fixture/lib.js"></script><script>
function lqRender() {
  var s = lqState();
  document.getElementById('app').innerHTML = (s.name ? '<span class="account">' + s.name + '</span>' : '') +
    '<div class="unread">买家：这个还在吗？</div><textarea></textarea>' +
    '<button onclick="lqLog(\'sent\', {text: document.querySelector(\'textarea\').value})">发送</button>';
}
</script></head><body><div id="app"></div></body></html>)HTML";

ojson cookies_of(const std::string& account) {
  return ojson::array({{{"name", "lq_sid"}, {"value", account}, {"domain", ".xy.test"}, {"path", "/"}}});
}

class XianYvWithRunner : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    env = new ConsoleEnv;
    auto& s = env->server;
    s.page(kHost, kChat, [](const httplib::Request&, const std::string&) { return std::string(kPage); });
    for (const char* a : {"闲鱼小铺", "旧号", "手动号"}) {
      s.add_account(a);
      s.set_state(a, {{"name", a}});
    }
    env->deploy.set("web_consoles.xianyvweb.url", chat_url());
    lq::config::set_current(env->deploy);

    auto& p = *env->params;
    p.save_web_cookie(cookies_of("闲鱼小铺"), "闲鱼小铺", "xianyvweb");
    p.reset_showing_drivers();
    p.xianyv_count = 2;
    p.logined = true;
    p.check_wait = 1;
    p.refresh_interval = kNever;
    p.selected_platforms.set({"闲鱼"});
    env->service->saves = 0;
    // Virtual time for the adapter and the runner alike; each wait lets
    // the test thread in.
    env->clock->on_sleep = [] { std::this_thread::sleep_for(2ms); };

    lq::runner::Runner::Options ro;
    ro.clock = env->clock;
    ro.save_erro = [](const std::string& text) {
      std::lock_guard lk(erro_mu);
      erro.push_back(text);
    };
    ro.factory.xianyv_web = [](lq::Params& params) -> std::unique_ptr<lq::adapters::WebConsoleAdapter> {
      auto o = env->options();
      // A browser that cannot be started: the failure of a step.
      o.browsers = [inner = o.browsers](lq::webdriver::EdgeOptions eo) {
        if (fail_next_browser.exchange(false)) throw std::runtime_error("浏览器启动失败");
        return inner(std::move(eo));
      };
      auto made = std::make_unique<XianYvWeb>(params, std::move(o));
      adapter = made.get();
      return made;
    };
    runner = new lq::runner::Runner(p, std::move(ro));
    runner->start();
    started = wait_for([] { return env->logged("已开启闲鱼监听！"); }, 300s);
    start_log = env->log->records();
  }
  static void TearDownTestSuite() {
    env->params->stop_flag = true;
    delete runner;  // joins the listener, whose end deletes the adapter
    delete env;
  }
  void SetUp() override {
    ASSERT_TRUE(started) << "the listener did not start";
    locked([] { env->reset(); });
  }

  static constexpr int kNever = 1'000'000'000;
  static std::string chat_url() { return env->server.url(kHost, kChat); }

  // Runs `f` between two steps of the listener (it holds the reply lock).
  static void locked(const std::function<void()>& f) {
    std::lock_guard lk(runner->reply_lock());
    f();
  }
  static bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = 120s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }
  // Lets the listener make a few more passes (one second of virtual time
  // each between them).
  static void let_passes(int n) {
    const double until = env->clock->now_seconds() + n + 1;
    ASSERT_TRUE(wait_for([&] { return env->clock->now_seconds() >= until; }));
  }
  static ojson entry_named(const std::string& name) {
    for (auto& e : env->params->showing_drivers())
      if (e.value("name", "") == name) return e;
    return nullptr;
  }
  static bool registered(lq::platform::WindowHandle h) {
    for (auto& e : env->params->showing_drivers())
      if (e.value("handle", "") == std::to_string(h)) return true;
    return false;
  }
  static size_t count(const std::string& line) {
    size_t n = 0;
    for (auto& m : env->log->messages()) n += m == line;
    return n;
  }
  static size_t erro_count() {
    std::lock_guard lk(erro_mu);
    return erro.size();
  }

  static ConsoleEnv* env;
  static lq::runner::Runner* runner;
  static XianYvWeb* adapter;
  static bool started;
  static std::vector<std::pair<lq::LogLevel, std::string>> start_log;
  static std::atomic<bool> fail_next_browser;
  static std::mutex erro_mu;
  static std::vector<std::string> erro;
};
ConsoleEnv* XianYvWithRunner::env = nullptr;
lq::runner::Runner* XianYvWithRunner::runner = nullptr;
XianYvWeb* XianYvWithRunner::adapter = nullptr;
bool XianYvWithRunner::started = false;
std::vector<std::pair<lq::LogLevel, std::string>> XianYvWithRunner::start_log;
std::atomic<bool> XianYvWithRunner::fail_next_browser{false};
std::mutex XianYvWithRunner::erro_mu;
std::vector<std::string> XianYvWithRunner::erro;

TEST_F(XianYvWithRunner, TheStartOpensAndAdoptsTheWindowsRestoresTheSavedLoginAndWarns) {
  EXPECT_TRUE(lq::adapters::program_factory().xianyv_web) << "the program builds the Xianyu adapter";

  std::vector<std::string> lines;
  for (auto& [level, text] : start_log) {
    lines.push_back(text);
    if (text == kWarning) { EXPECT_EQ(level, lq::LogLevel::warning); }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       kWarning,
                       "正在打开第1号浏览器，打开后请自行扫码登录闲鱼账号...",
                       "正在自动登录账号：闲鱼小铺,成功登录后请关闭引导提示和弹窗...",
                       "正在打开第2号浏览器，打开后请自行扫码登录闲鱼账号...",
                       "第2号浏览器未设置账号，请手动登录。成功登录后请关闭引导提示和弹窗",
                       "已开启闲鱼监听！",
                   }));

  locked([] {
    ASSERT_EQ(adapter->drivers.size(), 2u);
    ASSERT_EQ(adapter->windows_handle.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(adapter->windows_handle[i], env->desktop.handle_of(*adapter->drivers[i])) << i;
      EXPECT_EQ(adapter->drivers[i]->current_url(), chat_url()) << i;
    }
    // the saved login is back in the first window, the second is blank
    bool restored = false;
    for (auto& c : adapter->drivers[0]->get_cookies())
      restored |= c.value("name", "") == "lq_sid" && c.value("value", "") == "闲鱼小铺";
    EXPECT_TRUE(restored);
    EXPECT_TRUE(adapter->drivers[1]->get_cookies().empty());
    // the monitor shows the restored account with its window, not signed in
    ojson e = entry_named("闲鱼小铺");
    ASSERT_TRUE(e.is_object());
    EXPECT_EQ(e.value("handle", ""), std::to_string(adapter->windows_handle[0]));
    EXPECT_FALSE(e.value("logined", true));
    EXPECT_FALSE(registered(adapter->windows_handle[1]));
  });
  EXPECT_EQ(env->service->saves.load(), 0) << "no login is saved";
}

TEST_F(XianYvWithRunner, PassesSkipEveryWindowEvenWhenASellerSignedInByHand) {
  locked([] {
    auto& blank = *adapter->drivers[1];
    blank.get(env->server.signin_url(kHost, "手动号", chat_url()));
  });
  let_passes(5);
  locked([] {
    EXPECT_TRUE(env->lines_with("处理接待账号为").empty());
    EXPECT_TRUE(env->records.empty());
    EXPECT_TRUE(env->remote->asks.empty());
    EXPECT_TRUE(env->server.texts("sent").empty());
    EXPECT_TRUE(env->lines_with("错误信息").empty());
    for (auto& name : adapter->my_names) EXPECT_EQ(name, "");
    EXPECT_FALSE(entry_named("手动号").is_object());
    EXPECT_FALSE(registered(adapter->windows_handle[1]));
    EXPECT_FALSE(entry_named("闲鱼小铺").value("logined", true));
  });
  EXPECT_EQ(env->service->saves.load(), 0);
  EXPECT_EQ(env->params->restart_times.load(), 0);
}

TEST_F(XianYvWithRunner, WindowRequestsOpenABlankWindowAndASavedAccountOnlyTheSavedOneIsRegistered) {
  size_t before = 0;
  locked([&] {
    before = adapter->drivers.size();
    ojson requests = ojson::array();
    requests.push_back({{"name", "new"}, {"platform", "xianyvweb"}, {"cookies", ojson::array()}});
    requests.push_back({{"name", "某店"}, {"platform", "pddweb"}, {"cookies", ojson::array()}});
    requests.push_back({{"name", "旧号"}, {"platform", "xianyvweb"}, {"cookies", cookies_of("旧号")}});
    env->params->drvers_for_add.set(requests);
  });
  ASSERT_TRUE(wait_for([] { return entry_named("旧号").is_object(); }));
  locked([&] {
    // one request a pass, the other platform's left in place
    ojson left = env->params->drvers_for_add.value();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].value("platform", ""), "pddweb");
    ASSERT_EQ(adapter->drivers.size(), before + 2);
    auto& blank = *adapter->drivers[before];
    auto& saved = *adapter->drivers[before + 1];
    EXPECT_EQ(adapter->windows_handle[before], env->desktop.handle_of(blank));
    EXPECT_EQ(blank.current_url(), chat_url());
    EXPECT_TRUE(blank.get_cookies().empty());
    EXPECT_FALSE(registered(adapter->windows_handle[before]));
    // the saved account is put back and registered as signed in, untested
    ojson e = entry_named("旧号");
    EXPECT_EQ(e.value("handle", ""), std::to_string(env->desktop.handle_of(saved)));
    EXPECT_TRUE(e.value("logined", false));
    EXPECT_EQ(e["cookies"], cookies_of("旧号"));
    EXPECT_EQ(saved.current_url(), chat_url());
    EXPECT_TRUE(env->logged("正在自动登录账号：旧号,成功登录后请关闭引导提示和弹窗..."));
    env->params->drvers_for_add.set(ojson::array());
    // the seller signs in by hand in the blank window
    blank.get(env->server.signin_url(kHost, "手动号", chat_url()));
  });
  let_passes(5);
  locked([&] { EXPECT_FALSE(registered(adapter->windows_handle[before])) << "a blank window is never registered"; });
  EXPECT_FALSE(entry_named("手动号").is_object());
  EXPECT_EQ(env->service->saves.load(), 0);
}

TEST_F(XianYvWithRunner, TheReloadRestoresAMinimisedWindowWithItsHintAndReloadsEveryWindow) {
  size_t windows = 0;
  int loads = 0;
  locked([&] {
    windows = adapter->drivers.size();
    loads = env->server.hits(kHost, kChat);
    lq::platform::desktop().show_window(adapter->windows_handle[0], lq::platform::ShowCommand::minimize);
    ASSERT_TRUE(lq::platform::desktop().is_iconic(adapter->windows_handle[0]));
    env->params->refresh_interval = 0;
  });
  ASSERT_TRUE(wait_for([&] { return count("浏览器刷新成功") >= windows; }));
  locked([&] {
    env->params->refresh_interval = kNever;
    EXPECT_FALSE(lq::platform::desktop().is_iconic(adapter->windows_handle[0]));
  });
  EXPECT_GE(count("正在刷新浏览器..."), windows);
  EXPECT_EQ(count("可以将窗口放在后台，但是请勿点击最小化按钮，否则可能会出错"), 1u);
  EXPECT_GE(env->server.hits(kHost, kChat), loads + static_cast<int>(windows));
  EXPECT_TRUE(env->lines_with("错误信息").empty());
  EXPECT_TRUE(env->records.empty());
}

TEST_F(XianYvWithRunner, AFailedStepRestartsTheCurrentWindowWithoutDots) {
  const int restarts = env->params->restart_times.load();
  const size_t erros = erro_count();
  int loads = 0;
  size_t windows = 0;
  locked([&] {
    windows = adapter->drivers.size();
    loads = env->server.hits(kHost, kChat);
    fail_next_browser = true;
    env->params->drvers_for_add.set(ojson::parse(R"([{"name": "new", "platform": "xianyvweb", "cookies": []}])"));
  });
  ASSERT_TRUE(wait_for([] { return env->logged("重启服务成功"); }));
  locked([&] {
    auto errors = env->lines_with("错误信息：");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("浏览器启动失败"), std::string::npos);
    EXPECT_EQ(count("重启服务中"), 1u);
    EXPECT_FALSE(env->logged("重启服务中..."));
    EXPECT_FALSE(env->logged("闲鱼重启服务失败"));
    EXPECT_EQ(env->server.hits(kHost, kChat), loads + 1) << "the current window is reloaded";
    EXPECT_EQ(adapter->drivers.size(), windows);
    EXPECT_TRUE(env->params->drvers_for_add.value().empty()) << "the request is used up";
  });
  EXPECT_EQ(env->params->restart_times.load(), restarts + 1);
  EXPECT_EQ(erro_count(), erros + 1);
}

// Closes a window: runs last. The next pass names it, and the listener's
// restart opens it afresh (a blank window: it had no saved login).
TEST_F(XianYvWithRunner, AClosedWindowIsNamedAndTheRestartOpensItAfresh) {
  size_t n = 0;
  locked([&] {
    n = adapter->drivers.size();
    adapter->drivers.back()->close_window();
  });
  const std::string number = std::to_string(n);
  ASSERT_TRUE(wait_for([&] { return env->logged("正在重新打开第" + number + "号浏览器..."); }));
  ASSERT_TRUE(wait_for([&] { return env->lines_with("第" + number + "号浏览器未设置账号").size() == 1; }));
  let_passes(3);
  locked([&] {
    EXPECT_EQ(env->lines_with("闲鱼第" + number + "号浏览器已关闭（").size(), 1u);
    EXPECT_EQ(env->lines_with("错误信息：").size(), 1u) << "one failed pass, then the fresh window is served";
    EXPECT_EQ(adapter->drivers.size(), n);
    EXPECT_EQ(lq::adapters::window_state(*adapter->drivers.back()), lq::adapters::WindowState::open);
  });
}

}  // namespace
