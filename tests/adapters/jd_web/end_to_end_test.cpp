// The JD listener of the runner answers a buyer of the fixture console from
// the stand-in's demo knowledge base and writes the record.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "adapters/factory/factory.h"
#include "adapters/jd_web/jd_pages.h"
#include "adapters/jd_web/jd_web.h"
#include "adapters/web_console/browser_desktop.h"
#include "adapters/web_console/fixture_server.h"
#include "base/logger.h"
#include "config/deploy.h"
#include "params/params.h"
#include "requset_data/req.h"
#include "runner/runner.h"
#include "standin_session.h"
#include "utils/chatlog_tools.h"

namespace {

namespace fs = std::filesystem;
namespace jd = lq::test::jd;
using namespace std::chrono_literals;
using ojson = nlohmann::ordered_json;

// Runs the whole path once: a waiting row in the fixture console, the runner's JD listener, an
// answer from the knowledge base, the text sent on the page and the record in the chat log
// database.
TEST(JdWebEndToEnd, TheListenerAnswersAFixtureBuyerAndWritesTheRecord) {
  // Checked here because the runner below gets its own factory entry, which would hide a missing
  // one.
  EXPECT_TRUE(lq::adapters::program_factory().jingdong_web) << "the program builds the JD console";

  lq::test::StandinSession session("AA:BB:CC:DD:EE:04");
  auto& log = session.log;

  lq::test::FixtureServer pages;
  // Changes the current deployment, so it comes before the runner builds an adapter.
  jd::serve(pages);
  const std::string shop = "京东自营店";
  pages.add_account(shop);
  // One buyer waits with one question. The suffix in brackets is part of the row's name only: the
  // record is expected under 买家甲.
  pages.set_state(shop, {{"name", shop},
                         {"rows", ojson::array({{{"name", "买家甲 (PLUS会员)"}, {"mark", "reply"}}})},
                         {"messages", ojson::array({{{"kind", "text"}, {"text", "你们一般什么时候发货？"}}})}});
  lq::test::BrowserDesktop desktop;

  {
    lq::Params& params = *session.params;
    ASSERT_EQ(session.sign_in(), "登录成功");

    params.mynames.set({shop});
    params.save_web_cookie(jd::saved_cookies(shop), shop, "jingdongweb");
    params.reset_showing_drivers();
    params.jingdong_count = 1;
    params.selected_platforms.set({"京东"});
    params.stop_flag = false;
    params.pause_flag = false;

    // The program's adapter, with the test desktop's browsers.
    lq::runner::Runner::Options ro;
    // The lambda refers to `desktop`, which is declared outside this block and so outlives the
    // runner.
    ro.factory.jingdong_web = [&](lq::Params& p) -> std::unique_ptr<lq::adapters::WebConsoleAdapter> {
      lq::adapters::WebConsoleBase::Options opts;
      opts.browsers = desktop.factory();
      return std::make_unique<lq::adapters::JinDongWeb>(p, std::move(opts));
    };
    lq::runner::Runner runner(params, std::move(ro));
    runner.start();

    std::vector<std::string> sent;
    // Polls until the first text is sent, with sleeps of 1800 x 100 ms, about three minutes, as
    // the limit.
    for (int i = 0; i < 1800 && sent.empty(); ++i) {
      sent = pages.texts("sent");
      std::this_thread::sleep_for(100ms);
    }
    // The runner is stopped before the log and the database are read, so the checks look at a
    // finished run.
    params.stop("已为您停止接待");
    runner.shutdown();

    ASSERT_EQ(sent.size(), 1u) << ::testing::PrintToString(log->messages());
    // The wording of the answer is left open; it only has to mention the shipping asked about.
    EXPECT_NE(sent[0].find("发货"), std::string::npos) << sent[0];
    auto messages = log->messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "已开启京东网页版监听！"), messages.end());
    EXPECT_FALSE(pages.texts("status", "what").empty()) << "the status was switched at the first sign-in";

    lq::utils::Db db = lq::utils::open_chatlog_db();
    auto st = db.prepare("SELECT 客户名字, 所在平台, ai回复, 客户问题 FROM chatlog");
    ASSERT_TRUE(st.step()) << "no chat record";
    EXPECT_EQ(st.opt_text(0).value_or(""), "买家甲");
    EXPECT_EQ(st.opt_text(1).value_or(""), "京东 " + shop);
    EXPECT_EQ(st.opt_text(2).value_or(""), sent[0]);
    EXPECT_EQ(st.opt_text(3).value_or(""), "你们一般什么时候发货？");
    // A second row would mean that the same question was recorded twice.
    EXPECT_FALSE(st.step()) << "one record";
  }
}

}  // namespace
