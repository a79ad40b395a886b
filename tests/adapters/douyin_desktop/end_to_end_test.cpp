// The Douyin shop listener answers the buyer of the notification on the
// simulated client from the stand-in's demo knowledge base.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "adapters/douyin_desktop/sim_doudian.h"
#include "adapters/factory/factory.h"
#include "base/logger.h"
#include "config/deploy.h"
#include "params/params.h"
#include "platform/sim.h"
#include "requset_data/req.h"
#include "runner/runner.h"
#include "simclient/sim_client.h"
#include "standin_session.h"
#include "utils/chatlog_tools.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lq::test::doudian::buyer_msg;
using lq::test::doudian::seller_msg;
using lq::test::doudian::SimDouDian;

// Runs the whole chain with the program's own adapter factory: sign-in, notification, reading,
// answer, paste. Simulated time drives it, and the run ends through a scheduled stop.
TEST(DouDianEndToEnd, BuyerOnPageTwoOfThreeIsAnsweredWithoutARecord) {
  auto sim = std::make_shared<lq::platform::SimBackend>(1920, 1080);
  lq::platform::install(sim);
  lq::test::StandinSession::Setup setup;
  setup.device_id = "AA:BB:CC:DD:EE:29";
  // Puts Params on the simulated clock, so the 60 s below belong to the same time line as the
  // listener's waits.
  setup.options = [&](lq::Params::Options& o, const fs::path&) { o.clock = sim->clock(); };
  lq::test::StandinSession session(setup);
  auto& log = session.log;
  {
    lq::Params& params = *session.params;
    ASSERT_EQ(session.sign_in(), "登录成功");
    // Without a reception name the listener stops before it looks for the window.
    params.mynames.set({"店铺客服1"});
    params.use_doudian_web = false;
    params.stop_flag = false;
    params.pause_flag = false;

    SimDouDian client(*sim, {{"买家甲", "店铺客服1", {buyer_msg("在吗"), seller_msg("店铺客服1", "在的")}},
                             {"买家乙", "店铺客服1", {buyer_msg("多少钱")}},
                             {"买家丙", "店铺客服1", {buyer_msg("你们一般什么时候发货？")}}});
    // Raised before the runner starts, so it is already waiting when the listener begins.
    client.notify("买家丙");
    // run() blocks until reception is stopped, so the stop has to be scheduled beforehand.
    sim->after(60s, [&] { params.stop("已为您停止接待"); });

    lq::runner::Runner::Options ro;
    ro.factory = lq::adapters::program_factory();
    lq::runner::Runner runner(params, std::move(ro));
    runner.run("抖店", 0);

    const auto page = client.messages(2);
    // One question and one reply; a repeated answer would show as a third message.
    ASSERT_EQ(page.size(), 2u);
    ASSERT_EQ(page[1].size(), 4u);
    EXPECT_EQ(page[1][0], "头像");
    EXPECT_EQ(page[1][1], "店铺客服1");
    // The wording is left to the knowledge base; the answer must just speak of shipping. The text
    // is printed on failure.
    EXPECT_NE(page[1][2].find("发货"), std::string::npos) << page[1][2];
    EXPECT_EQ(client.messages(0).size(), 2u);
    EXPECT_EQ(client.messages(1).size(), 1u);
    // noticed, read, then pasted
    EXPECT_TRUE(lq::test::simclient::events_in_order(
        *sim, {"click 1650,830", "clipboard text " + page[1][2], "click 600,840", "key Ctrl+V", "key Enter"}));

    const auto messages = log->messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0], "对接抖店窗口中，对接时请保持抖店接待窗口处于桌面最前端端...");
    EXPECT_EQ(messages[1], "已开启抖店客户端监听，请保证抖店来新消息时右下角能够浮窗提醒");
    EXPECT_EQ(params.restart_times.load(), 0);

    lq::utils::Db db = lq::utils::open_chatlog_db();
    auto st = db.prepare("SELECT COUNT(*) FROM chatlog");
    ASSERT_TRUE(st.step());
    // The table exists but holds no row. A null value would turn into an empty text and fail the
    // comparison.
    EXPECT_EQ(st.opt_text(0).value_or(""), "0");
  }
  // The scope above has ended the runner, client and database before the global backend is
  // withdrawn.
  lq::platform::install(nullptr);
}

}  // namespace
