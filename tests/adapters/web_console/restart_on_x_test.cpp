// The three consoles on an X server of their own, in headed Chromium on real
// time, as a seller runs them: the browser's processes, or its driver,
// killed five times in a row. The X server gives a fresh window the lowest
// free id, so the fresh browser's window mostly gets the dead one's id (the
// old driver's end frees it right before the new browser connects). Each
// time the fresh window is adopted, signed in with the saved login, and the
// buyer who wrote meanwhile is answered once within 30 s.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "adapters/web_console/processes.h"
#include "adapters/web_console/three_consoles.h"
#include "platform/platform.h"
#include "platform/x11.h"
#include "webdriver/browser_factory.h"
#include "xvfb_server.h"

namespace restart_on_x {
namespace {

using namespace std::chrono_literals;
using lq::test::ConsoleEnv;
using lq::test::ConsoleKind;
using ojson = nlohmann::ordered_json;

const char* kShop = "重启店";

// The X window whose class instance names the profile folder of `browser`.
lq::platform::WindowHandle x_window_of(const lq::webdriver::Edge& browser) {
  const std::string own = "(" + browser.profile_dir().string() + ")";
  for (const auto& w : lq::platform::desktop().windows())
    if (w.class_instance.find(own) != std::string::npos) return w.handle;
  return 0;
}

class RestartOnX : public ::testing::TestWithParam<size_t> {};

TEST_P(RestartOnX, KilledFiveTimesInARowTheConsoleIsOpenedAfreshAndServesTheNextBuyer) {
  test_x::XvfbServer x;
  if (!x.start("1600x1000x24")) GTEST_SKIP() << "no Xvfb";
  const char* had = std::getenv("DISPLAY");
  const std::string display_before = had ? had : "";
  ::setenv("DISPLAY", x.display().c_str(), 1);
  const ConsoleKind& kind = lq::test::three_consoles().at(GetParam());
  auto row = [&](int n) {
    return ojson{{"name", kShop}, {"rows", {kind.row("买家" + std::to_string(n), {{false, "第" + std::to_string(n) + "个问题"}}, true)}}};
  };
  {
    ConsoleEnv env;
    ojson settings = env.deploy.values();
    settings["webdriver"]["headless"] = false;
    settings["web_consoles"]["browser_arguments"] = {"--host-resolver-rules=MAP *.test 127.0.0.1"};
    lq::config::set_current(lq::config::Deploy(settings));
    env.browsers = lq::webdriver::default_browser_factory();
    env.adapter_clock = lq::system_clock();
    lq::platform::install(lq::platform::make_x11_backend(x.display().c_str()));

    std::unique_ptr<lq::adapters::WebConsoleBase> console = lq::test::start_console(env, kind, kShop, row(0));
    ASSERT_EQ(env.server.texts("sent").size(), 1u) << ::testing::PrintToString(env.log->messages());
    int reused = 0;
    for (int n = 1; n <= 5; ++n) {
      const bool driver = n % 2 == 0;
      SCOPED_TRACE(std::string(driver ? "driver" : "browser") + " killed, time " + std::to_string(n));
      const lq::platform::WindowHandle old = console->windows_handle.at(0);
      env.reset();
      ASSERT_TRUE(lq::test::kill_under(*console->drivers[0], driver));
      env.server.set_state(kShop, row(n));  // the buyer writes while the window is gone
      const auto start = std::chrono::steady_clock::now();
      // Passes as the listener makes them: a failed one restarts.
      while (env.server.texts("sent").empty() && std::chrono::steady_clock::now() - start < 30s) {
        try {
          console->check();
        } catch (const std::exception&) {
          try {
            console->restart();
          } catch (const std::exception&) {
            // said in the log view; the next pass tries again
          }
        }
      }
      const auto took = std::chrono::steady_clock::now() - start;
      ASSERT_EQ(env.server.texts("sent").size(), 1u) << ::testing::PrintToString(env.log->messages());
      EXPECT_LT(took, 30s);
      std::printf("%s, %s killed: answered after %.1f s, window id %s\n", kind.name.c_str(), driver ? "driver" : "browser",
                  std::chrono::duration<double>(took).count(), console->windows_handle[0] == old ? "reused" : "new");
      EXPECT_TRUE(env.lines_with("重新打开失败").empty()) << ::testing::PrintToString(env.log->messages());
      EXPECT_EQ(env.lines_with("正在自动登录账号：" + std::string(kShop)).size(), 1u);
      EXPECT_EQ(console->windows_handle[0], x_window_of(*console->drivers[0])) << "the fresh browser's window";
      if (console->windows_handle[0] == old) ++reused;
      ASSERT_EQ(env.records.size(), 1u);
      EXPECT_EQ(env.records[0].customer, "买家" + std::to_string(n));
      bool signed_in = false;
      for (const ojson& e : env.params->showing_drivers())
        if (e.value("name", "") == kShop)
          signed_in = e.value("logined", false) && e.value("handle", "") == std::to_string(console->windows_handle[0]);
      EXPECT_TRUE(signed_in);
    }
    EXPECT_GT(reused, 0) << "the X server gave no fresh window a dead one's id";
    console.reset();
    lq::platform::install(nullptr);
  }
  if (display_before.empty())
    ::unsetenv("DISPLAY");
  else
    ::setenv("DISPLAY", display_before.c_str(), 1);
}

INSTANTIATE_TEST_SUITE_P(ThreeConsoles, RestartOnX, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           std::string name = lq::test::three_consoles().at(info.param).name;
                           std::erase(name, ' ');
                           return name;
                         });

}  // namespace
}  // namespace restart_on_x
