// The test platform's listener answers a buyer through the stand-in service
// and stops cleanly.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/logger.h"
#include "config/deploy.h"
#include "params/params.h"
#include "requset_data/req.h"
#include "runner/factory.h"
#include "runner/runner.h"
#include "scripts/test_chat.h"
#include "standin/standin.h"
#include "utils/chatlog_tools.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(TestPlatformEndToEnd, ListenerAnswersFromTheDemoKnowledgeBaseAndStops) {
  char tmpl[] = "/tmp/runner_e2e_XXXXXX";
  fs::path root = ::mkdtemp(tmpl);
  ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);

  // The client signs requests with the same action words the stand-in reads.
  lq::config::Deploy deploy = lq::config::current();
  lq::standin::Server server(lq::standin::Server::Options{});
  server.start();
  deploy.set("account_base_url", server.base_url());
  deploy.set("fastgpt_base_url", server.base_url());
  lq::config::set_current(deploy);

  auto log = std::make_shared<lq::CapturingLogger>();
  {
    lq::Params::Options o;
    o.request = std::make_shared<lq::requset_data::LocalRequest>(deploy);
    o.default_records = false;
    o.start_sync_thread = false;
    o.device_id = [] { return std::string("AA:BB:CC:DD:EE:02"); };
    lq::Params params(std::move(o));
    params.logger->set_target(log);
    params.get_config_from_server();
    params.check_first_launch();
    fs::create_directories(params.db_folder_path);
    lq::utils::create_chatlog_table();

    // Sign in with the demo account as the sign-in window would.
    params.saved_username.set(server.demo_username());
    params.saved_password.set(lq::Params::hash_str(server.demo_password()));
    ASSERT_EQ(params.login_and_read_user_data().value_or(""), "登录成功");

    auto chat = std::make_shared<lq::scripts::TestChatModel>(root / "pictures");
    params.test_frame = chat.get();
    params.selected_platforms.set({"测试"});
    params.stop_flag = false;
    params.pause_flag = false;

    lq::runner::Runner::Options ro;
    ro.factory = lq::runner::program_factory();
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
  server.stop();
  fs::remove_all(root);
}

}  // namespace
