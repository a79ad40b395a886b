// The Douyin shop listener of the runner answers a buyer of the fixture
// workspace from the stand-in's demo knowledge base and writes the record.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "adapters/doudian_web/doudian_pages.h"
#include "adapters/doudian_web/doudian_web.h"
#include "adapters/factory/factory.h"
#include "adapters/web_console/browser_desktop.h"
#include "adapters/web_console/fixture_server.h"
#include "base/logger.h"
#include "config/deploy.h"
#include "params/params.h"
#include "platform/platform.h"
#include "requset_data/req.h"
#include "runner/runner.h"
#include "standin/standin.h"
#include "standin_session.h"
#include "utils/chatlog_tools.h"

namespace {

namespace fs = std::filesystem;
namespace dd = lq::test::doudian;
using namespace std::chrono_literals;
using ojson = nlohmann::ordered_json;

// Runs the Douyin shop listener with `entry` as its factory entry until the
// fixture buyer is answered, then checks the reply and the record.
void answer_one_buyer(const std::function<void(lq::adapters::AdapterFactory&)>& entry, bool headless) {
  // The ASSERT checks below return from this helper only, so it has to stay void, and a calling
  // test would carry on after a failure.
  lq::test::StandinSession session("AA:BB:CC:DD:EE:03", headless);
  lq::test::FixtureServer pages;
  // Comes before the runner is built, because it also points the console's addresses at the
  // fixture pages.
  dd::serve(pages);
  const std::string shop = "抖店旗舰店";
  pages.add_account(shop);
  pages.set_state(shop, {{"name", shop},
                         {"rows", ojson::array({{{"name", "买家甲"}, {"wait", "1分钟"}}})},
                         {"messages", ojson::array({{{"kind", "text"}, {"text", "你们一般什么时候发货？"}}})}});

  auto& log = session.log;
  {
    lq::Params& params = *session.params;
    ASSERT_EQ(session.sign_in(), "登录成功");

    params.mynames.set({shop});
    // The saved login lets the window sign in by itself; without it the listener would wait at the
    // login page for a scan and no buyer would be answered.
    params.save_web_cookie(dd::saved_cookies(shop), shop, "doudianweb");
    params.reset_showing_drivers();
    params.doudian_count = 1;
    params.use_doudian_web = true;
    params.selected_platforms.set({"抖店"});
    params.stop_flag = false;
    params.pause_flag = false;

    lq::runner::Runner::Options ro;
    // The factory entry is put in place before the options are moved into the runner; a change to
    // `ro` afterwards would not reach it.
    entry(ro.factory);
    lq::runner::Runner runner(params, std::move(ro));
    runner.start();

    std::vector<std::string> sent;
    // Polls every 100 ms and ends at the first text sent, or after 1800 rounds, about three
    // minutes, in which case `sent` is empty and the size check below fails with the log attached.
    for (int i = 0; i < 1800 && sent.empty(); ++i) {
      sent = pages.texts("sent");
      std::this_thread::sleep_for(100ms);
    }
    // Reception is stopped before the checks, so that one returning early does not skip the
    // shutdown.
    params.stop("已为您停止接待");
    runner.shutdown();

    ASSERT_EQ(sent.size(), 1u) << ::testing::PrintToString(log->messages());
    EXPECT_NE(sent[0].find("发货"), std::string::npos) << sent[0];
    auto messages = log->messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "已开启抖店监听！"), messages.end());
    // Name, sign-in and window handle must all hold in the same entry; three entries with one each
    // would not do.
    bool registered = false;
    for (auto& e : params.showing_drivers())
      if (e.value("name", "") == shop && e.value("logined", false) && !e.value("handle", "").empty()) registered = true;
    EXPECT_TRUE(registered);

    lq::utils::Db db = lq::utils::open_chatlog_db();
    // Column numbers in opt_text follow the order of this SELECT, counted from 0. The first step
    // must find a row and the one after the checks must not, which proves a single record.
    auto st = db.prepare("SELECT 客户名字, 所在平台, ai回复, 客户问题 FROM chatlog");
    ASSERT_TRUE(st.step()) << "no chat record";
    EXPECT_EQ(st.opt_text(0).value_or(""), "买家甲");
    EXPECT_EQ(st.opt_text(1).value_or(""), "抖店 " + shop);
    EXPECT_EQ(st.opt_text(2).value_or(""), sent[0]);
    EXPECT_EQ(st.opt_text(3).value_or(""), "你们一般什么时候发货？");
    EXPECT_FALSE(st.step()) << "one record";
  }
}

TEST(DouDianWebEndToEnd, TheListenerAnswersAFixtureBuyerAndWritesTheRecord) {
  // The factory entry below holds this object by reference, so it is declared first and outlives
  // the runner that opens windows through it.
  lq::test::BrowserDesktop desktop;
  answer_one_buyer(
      [&](lq::adapters::AdapterFactory& f) {
        f.doudian_web = [&](lq::Params& p) -> std::unique_ptr<lq::adapters::WebConsoleAdapter> {
          lq::adapters::WebConsoleBase::Options opts;
          opts.browsers = desktop.factory();
          return std::make_unique<lq::adapters::DouDianWeb>(p, std::move(opts));
        };
      },
      true);
}

// The program's own factory entry on the X server: a headed Chromium whose
// window is adopted by its title and profile folder.
TEST(DouDianWebEndToEnd, TheProgramsConsoleOnTheXDesktop) {
  // A headed browser needs an X server, so without a display the test is skipped, not failed.
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  lq::platform::install(nullptr);  // the X11 desktop
  ojson settings = lq::config::current().values();
  // The program's own entry does not use the test's browser factory, so the rule that resolves the
  // .test hosts to the local machine has to come through the deployment settings, set before the
  // runner opens a browser.
  settings["web_consoles"]["browser_arguments"] = {"--host-resolver-rules=MAP *.test 127.0.0.1"};
  lq::config::set_current(lq::config::Deploy(settings));
  answer_one_buyer([](lq::adapters::AdapterFactory& f) { f.doudian_web = lq::adapters::program_factory().doudian_web; },
                   false);
}

}  // namespace
