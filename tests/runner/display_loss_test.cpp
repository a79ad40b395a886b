// A listener whose own display connection finds the X server gone while its
// reply goes out: in a child process with the runner and the test platform,
// whose second piece of the reply meets the display (as a desktop client's
// paste would). The thread stops there for good; the record of what went
// out is written, and the last words do not wait for that thread.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "scripts/core_fixture.h"

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>

#include "adapters/adapter.h"
#include "platform/display_loss.h"
#include "child_process.h"
#include "runner/runner.h"
#include "xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using lq::scripts::testing::FakeRemote;
using lq::scripts::testing::FakeService;
using ojson = nlohmann::ordered_json;

class TestPlatform : public lq::adapters::PollingAdapter {
 public:
  TestPlatform(lq::params::Params& p, std::shared_ptr<lq::scripts::TestChatModel> chat, lq::scripts::CoreOptions o)
      : tester_(p, std::move(chat), std::move(o)) {}
  void check() override { tester_.check(); }
  void restart() override { tester_.restart(); }
  lq::adapters::ConversationKeeper* conversations() override { return &tester_.core(); }

 private:
  lq::scripts::Tester tester_;
};

void note(const fs::path& file, const std::string& line) { std::ofstream(file, std::ios::app) << line << "\n"; }

// The child: reception of the test platform; its reply's second piece
// waits on the display; `watcher`: the main thread waits on a connection
// of its own too. "ready" on `ready_fd` once that piece is reached.
[[noreturn]] void child(const std::string& display, const fs::path& dir, bool watcher, int ready_fd) {
  ::setenv("XDG_DATA_HOME", (dir / "share").c_str(), 1);
  ::setenv("HOME", dir.c_str(), 1);
  const fs::path file = dir / "noted.txt";
  const std::string video = (dir / "media" / "intro.mp4").string();
  fs::create_directories(dir / "media");
  std::ofstream(video) << "data";

  lq::platform::end_process_on_display_loss();
  Display* listener_display = XOpenDisplay(display.c_str());
  Display* own = watcher ? XOpenDisplay(display.c_str()) : nullptr;
  if (!listener_display || (watcher && !own)) ::_exit(90);

  auto o = lq::test::test_params_options();
  o.service = std::make_shared<FakeService>();
  auto params = std::make_unique<lq::params::Params>(o);
  params->logined = true;
  params->check_wait = 0.05;
  params->goods_settings.set(ojson::parse(
      R"([{"full_title":"默认","dataset_name":"默认库","format_title":"","key_words":"","api_key":"key-default"}])"));
  params->datasets.set(ojson::parse(R"([{"dataset_name":"默认库","model":"m","system_prompt":"提示","dataset_id":"ds"}])"));

  auto remote = std::make_shared<FakeRemote>();
  remote->answer = [video](const FakeRemote::Ask&) {
    return ojson{{"code", 1},
                 {"msg", "ok"},
                 {"result", {{"ai_reply", "看这个视频<文件>" + video + "</文件>"}, {"quote", ojson::array()}}}};
  };
  auto chat = std::make_shared<lq::scripts::TestChatModel>(dir);
  chat->set_redraw([chat, listener_display, ready_fd] {
    // The video, the reply's second piece: the display is gone meanwhile.
    if (chat->talk_history().back().rfind("你：<文件>", 0) != 0) return;
    (void)!::write(ready_fd, "r", 1);
    for (;;) {
      XEvent e;
      XNextEvent(listener_display, &e);
    }
  });

  lq::runner::Runner::Options ro;
  ro.factory.tester = [&](lq::params::Params& p) -> std::unique_ptr<lq::adapters::PollingAdapter> {
    lq::scripts::CoreOptions co;
    co.remote = remote;
    co.picture_dirs = {dir};
    co.desktop_dir = dir;
    co.media_dir = dir / "media";
    co.deploy_rewrite_key = "";
    co.record_writer = [file](const std::string& customer, const std::string&, const std::string& reply,
                              const std::string& question, double, const std::string&, const std::string&) {
      note(file, "record " + customer + " " + question + " " + reply);
    };
    return std::make_unique<TestPlatform>(p, chat, std::move(co));
  };
  ro.save_erro = [](const std::string&) {};
  auto runner = std::make_unique<lq::runner::Runner>(*params, std::move(ro));
  lq::platform::set_last_words([&runner, file](const lq::platform::EndCause&) {
    note(file, std::string("words, listeners ended: ") + (runner->wait_ended(std::chrono::seconds(2)) ? "yes" : "no"));
  });

  params->selected_platforms.set({"测试"});
  params->stop_flag = false;
  runner->start();
  chat->buyer_says("有视频吗？");
  for (;;) {
    if (own) {
      XEvent e;
      XNextEvent(own, &e);
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
}

using lq::test::read_file;

TEST(ListenerMeetsTheDisplayLoss, ItsReplysRecordIsWrittenAndTheEndDoesNotWaitForIt) {
  struct Case {
    const char* name;
    bool watcher;
  };
  const Case cases[] = {
      {"the listener alone finds out", false},
      {"another thread finds out as well", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = fs::path(::testing::TempDir()) / ("listener_loss_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    test_x::XvfbServer x;
    ASSERT_TRUE(x.start("640x480x24")) << "no X server could be started";
    int ready = -1;
    const pid_t pid = lq::test::fork_with_ready([&](int fd) { child(x.display(), dir, c.watcher, fd); }, ready);
    ASSERT_GT(pid, 0);
    const bool up = lq::test::wait_ready(ready, 30000);
    if (!up) ::kill(pid, SIGKILL);
    ASSERT_TRUE(up) << "the reply did not reach its second piece\n" << read_file(dir / "noted.txt");

    x.stop(SIGKILL);
    int status = 0;
    ASSERT_TRUE(lq::test::wait_end(pid, status)) << "still running 30 s after the X server went away";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), lq::platform::kEndStatus);
    // The record of what went out (the text; the video's piece did not
    // finish), once, before the last words, which found every listener
    // ended or stopped for good.
    EXPECT_EQ(read_file(dir / "noted.txt"), "record 效果测试 有视频吗？ 看这个视频\nwords, listeners ended: yes\n");
    fs::remove_all(dir);
  }
}

}  // namespace
