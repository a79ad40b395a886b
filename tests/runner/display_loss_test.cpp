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
#include <optional>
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
#include "utils/chatlog_tools.h"
#include "utils/write_lock_holder.h"
#include "xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using lq::scripts::testing::FakeRemote;
using lq::scripts::testing::FakeService;
using lq::scripts::testing::TestPlatform;
using ojson = nlohmann::ordered_json;

void note(const fs::path& file, const std::string& line) { std::ofstream(file, std::ios::app) << line << "\n"; }

// The child: reception of the test platform; its reply's second piece
// waits on the display; `watcher`: the main thread waits on a connection
// of its own too; `chat_log`: its records go to the chat log (else to the
// noted file), and the end is told to the chat log when it begins, as the
// program does. "ready" on `ready_fd` once that piece is reached.
[[noreturn]] void child(const std::string& display, const fs::path& dir, bool watcher, bool chat_log, int ready_fd) {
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
    lq::scripts::CoreOptions co = lq::scripts::testing::runner_core_options(remote, dir);
    if (!chat_log)
      co.record_writer = [file](const std::string& customer, const std::string&, const std::string& reply,
                                const std::string& question, double, const std::string&, const std::string&) {
        note(file, "record " + customer + " " + question + " " + reply);
      };
    return std::make_unique<TestPlatform>(p, chat, std::move(co));
  };
  ro.save_erro = [](const std::string&) {};
  auto runner = std::make_unique<lq::runner::Runner>(*params, std::move(ro));
  if (chat_log) {
    fs::create_directories(params->db_folder_path);
    lq::utils::create_chatlog_table();
    lq::platform::set_end_begins([](const lq::platform::EndCause& cause) {
      lq::utils::end_chat_records_by(cause.ends_at - std::chrono::seconds(1));
    });
  }
  lq::platform::set_last_words([&runner, file, chat_log](const lq::platform::EndCause&) {
    std::string words =
        std::string("words, listeners ended: ") + (runner->wait_ended(std::chrono::seconds(2)) ? "yes" : "no");
    if (chat_log) {
      const lq::utils::LostChatRecords lost = lq::utils::write_kept_chat_records(std::chrono::seconds(1));
      words += ", records lost: " + std::to_string(lost.count) + (lost.named.empty() ? "" : " " + lost.named);
    }
    note(file, words);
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
    const pid_t pid =
        lq::test::fork_with_ready([&](int fd) { child(x.display(), dir, c.watcher, false, fd); }, ready);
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

// The same listener meets the display's loss while another program holds
// the chat log's write lock: the record of what went out waits for the
// lock no longer than the end allows, and the end, which began with the
// loss, is over within kLastWordsTime with its last words done: the record
// written once the lock is given back in time, or, when it never is, named
// with its buyer among the records lost.
TEST(ListenerMeetsTheDisplayLoss, WhileTheChatLogIsLockedTheEndKeepsItsBound) {
  struct Case {
    const char* name;
    bool released;  // the lock is given back a second after the loss
  };
  const Case cases[] = {
      {"the lock is given back in time", true},
      {"the lock is held to the end", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = fs::path(::testing::TempDir()) / ("listener_loss_locked_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    test_x::XvfbServer x;
    ASSERT_TRUE(x.start("640x480x24")) << "no X server could be started";
    int ready = -1;
    const pid_t pid = lq::test::fork_with_ready([&](int fd) { child(x.display(), dir, false, true, fd); }, ready);
    ASSERT_GT(pid, 0);
    const bool up = lq::test::wait_ready(ready, 30000);
    if (!up) ::kill(pid, SIGKILL);
    ASSERT_TRUE(up) << "the reply did not reach its second piece\n" << read_file(dir / "noted.txt");
    const fs::path db = dir / "share" / "lanqi" / "lanqiAI" / "data" / "db" / "chatlog.db";
    std::optional<lq::testing::WriteLockHolder> other(std::in_place, db);
    ASSERT_TRUE(other->holding());

    const auto t0 = std::chrono::steady_clock::now();
    x.stop(SIGKILL);
    if (c.released) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      other.reset();
    }
    int status = 0;
    ASSERT_TRUE(lq::test::wait_end(pid, status)) << "still running 30 s after the X server went away";
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    other.reset();
    std::printf("  %s: ended %.2f s after the X server went away\n", c.name, took);
    std::fflush(stdout);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), lq::platform::kEndStatus);
    // The end's timer ends the process at kLastWordsTime whatever runs:
    // the words' line shows they were done by then.
    EXPECT_LT(took, std::chrono::duration<double>(lq::platform::kLastWordsTime).count() + 1.5);
    const std::string noted = read_file(dir / "noted.txt");
    lq::utils::Db records(db);
    auto q = records.prepare("SELECT 客户名字, ai回复 FROM chatlog");
    if (c.released) {
      EXPECT_EQ(noted, "words, listeners ended: yes, records lost: 0\n");
      ASSERT_TRUE(q.step()) << "the record of what went out was not written";
      EXPECT_EQ(q.text(0), "效果测试");
      EXPECT_EQ(q.text(1), "看这个视频");
      EXPECT_FALSE(q.step());
    } else {
      EXPECT_EQ(noted.rfind("words, listeners ended: yes, records lost: 1 ", 0), 0u) << noted;
      EXPECT_NE(noted.find("客户“效果测试”"), std::string::npos) << noted;
      EXPECT_FALSE(q.step());
    }
    fs::remove_all(dir);
  }
}

}  // namespace
