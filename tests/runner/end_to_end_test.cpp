// The test platform's listener answers a buyer through the stand-in service
// and stops cleanly.
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "adapters/factory/factory.h"
#include "base/logger.h"
#include "config/deploy.h"
#include "params/params.h"
#include "requset_data/req.h"
#include "runner/runner.h"
#include "scripts/test_chat.h"
#include "standin/standin.h"
#include "standin_session.h"
#include "step_clock.h"
#include "utils/chatlog_tools.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(TestPlatformEndToEnd, ListenerAnswersFromTheDemoKnowledgeBaseAndStops) {
  lq::test::StandinSession session("AA:BB:CC:DD:EE:02");
  auto& log = session.log;
  const fs::path root = session.root;
  {
    lq::Params& params = *session.params;
    ASSERT_EQ(session.sign_in(), "登录成功");

    auto chat = std::make_shared<lq::scripts::TestChatModel>(root / "pictures");
    params.test_frame = chat.get();
    params.selected_platforms.set({"测试"});
    params.stop_flag = false;
    params.pause_flag = false;

    lq::runner::Runner::Options ro;
    ro.factory = lq::adapters::program_factory();
    lq::runner::Runner runner(params, std::move(ro));
    runner.start();
    chat->buyer_says("你们一般什么时候发货？");

    std::string reply;
    for (int i = 0; i < 3000 && reply.empty(); ++i) {
      for (const auto& line : chat->talk_history())
        if (line.rfind("你：", 0) == 0) reply = line;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(reply.empty()) << "no reply in the test chat";
    EXPECT_NE(reply.find("发货"), std::string::npos) << reply;

    params.stop("已为您停止接待");
    runner.shutdown();
    EXPECT_EQ(runner.thread_count(), 0u);

    auto messages = log->messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "已开启测试监听！");

    lq::utils::Db db = lq::utils::open_chatlog_db();
    auto st = db.prepare("SELECT ai回复, 客户问题 FROM chatlog");
    ASSERT_TRUE(st.step()) << "no chat record";
    EXPECT_EQ("你：" + st.opt_text(0).value_or(""), reply);
    EXPECT_NE(st.opt_text(1).value_or("").find("什么时候发货"), std::string::npos);
    params.test_frame = nullptr;
  }
}

// With the answer service down, every attempt of the test platform's
// listener fails after the backup retry too: each one is counted and
// written to the error log without a restart, the buyer is given up after
// three attempts and tried again when writing again, and the
// synchronisation thread's repeated failure SMS goes out to the seller.
TEST(TestPlatformEndToEnd, AnswerServiceDownCountsFailuresAndAlertsTheSeller) {
  // Virtual time for Params: the synchronisation thread's ten-second ticks
  // wait for the test to step them; every other sleep returns at once and
  // moves nothing.
  auto clock = std::make_shared<lq::test::StepClock>(24.0 * 365 * 56 * 3600, std::chrono::seconds(10));
  lq::test::StandinSession::Setup setup;
  setup.device_id = "AA:BB:CC:DD:EE:03";
  setup.options = [&](lq::Params::Options& o, const fs::path& home) {
    o.start_sync_thread = true;
    o.clock = clock;
    o.agent_file_path = (home / "info").string();
  };
  lq::test::StandinSession session(setup);
  auto& log = session.log;
  auto& server = session.standin();
  const fs::path root = session.root;
  {
    lq::Params& params = *session.params;
    // However the test ends, the synchronisation thread is let go first.
    struct Release {
      lq::Params& p;
      lq::test::StepClock& c;
      ~Release() {
        p.main_window_closed = true;
        c.open();
      }
    } release{params, *clock};
    ASSERT_EQ(session.sign_in(), "登录成功");

    lq::standin::FaultSpec down;
    down.fault = lq::standin::Fault::down;
    server.set_fault("/api/v1/chat/completions", down);
    auto chat = std::make_shared<lq::scripts::TestChatModel>(root / "pictures");
    params.test_frame = chat.get();
    params.selected_platforms.set({"测试"});
    params.stop_flag = false;
    params.pause_flag = false;

    std::mutex erro_mu;
    std::vector<std::string> erro;
    lq::runner::Runner::Options ro;
    ro.factory = lq::adapters::program_factory();
    ro.clock = std::make_shared<lq::FakeClock>();
    ro.save_erro = [&](const std::string& t) {
      std::lock_guard lk(erro_mu);
      erro.push_back(t);
    };
    lq::runner::Runner runner(params, std::move(ro));
    chat->buyer_says("在吗？");
    runner.start();
    auto given_up = [&] {
      int n = 0;
      for (const auto& m : log->messages()) n += m.find("已放弃回复该消息") != std::string::npos;
      return n;
    };
    for (int i = 0; i < 3000 && given_up() < 1; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(params.restart_times.load(), 3);
    chat->buyer_says("还在吗？");
    for (int i = 0; i < 3000 && params.restart_times.load() < 6; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GE(params.restart_times.load(), 6) << [&] {
      std::string all;
      for (const auto& m : log->messages()) all += m + "\n";
      return all;
    }();
    {
      std::lock_guard lk(erro_mu);
      ASSERT_FALSE(erro.empty());
      EXPECT_NE(erro.front().find("AnswerFailed"), std::string::npos) << erro.front();
    }
    for (const auto& line : chat->talk_history()) EXPECT_NE(line.rfind("你：", 0), 0u) << line;
    for (const auto& m : log->messages()) EXPECT_NE(m, "重启服务中...") << "a failed answer restarts nothing";

    // Eight ticks: past the minute of the restart check.
    clock->step(8);
    auto alerts = [&] {
      int n = 0;
      for (const auto& r : server.requests())
        if (r.path == "/sendsms" && r.body.find("sms_type=system_error_notice") != std::string::npos) ++n;
      return n;
    };
    for (int i = 0; i < 500 && alerts() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(alerts(), 1);

    params.stop("已为您停止接待");
    runner.shutdown();
    params.test_frame = nullptr;
  }
}

// Closing while a listener waits for a model answer that the service holds
// back for 20 s: the request is aborted and the listener joined at once.
TEST(TestPlatformEndToEnd, StopDuringAModelRequestEndsTheListenerPromptly) {
  lq::test::StandinSession session("AA:BB:CC:DD:EE:04");
  auto& server = session.standin();
  const fs::path root = session.root;
  {
    lq::Params& params = *session.params;
    ASSERT_EQ(session.sign_in(), "登录成功");
    lq::standin::FaultSpec slow;
    slow.fault = lq::standin::Fault::slow;
    slow.delay_ms = 20000;
    server.set_fault("/api/v1/chat/completions", slow);

    auto chat = std::make_shared<lq::scripts::TestChatModel>(root / "pictures");
    params.test_frame = chat.get();
    params.selected_platforms.set({"测试"});
    params.stop_flag = false;
    lq::runner::Runner::Options ro;
    ro.factory = lq::adapters::program_factory();
    ro.save_erro = [](const std::string&) {};
    lq::runner::Runner runner(params, std::move(ro));
    chat->buyer_says("在吗？");
    runner.start();
    auto asked = [&] {
      for (const auto& r : server.requests())
        if (r.path == "/api/v1/chat/completions") return true;
      return false;
    };
    for (int i = 0; i < 3000 && !asked(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(asked());
    std::this_thread::sleep_for(200ms);

    auto t0 = std::chrono::steady_clock::now();
    params.stop("已为您停止接待");
    params.main_window_closed = true;
    runner.shutdown();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(took, 2.0);
    EXPECT_EQ(params.restart_times.load(), 0);  // a stop is no failure
    params.test_frame = nullptr;
  }
}

}  // namespace
