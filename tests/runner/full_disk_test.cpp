// Reception of the test platform on a disc that fails under it: full (a
// small tmpfs filled up, or the fault layer under SQLite with the error
// log's own hook), its log folder read-only (a read-only bind mount), its
// data folder replaced by a file. Every buyer is answered; the error log
// that cannot be written is said once, the chat log that cannot be written
// is told once and its records kept; once the disc is sound again the kept
// records are written, in order. The mounts are this process's own (a
// mount namespace of its own, made before any thread); where mounts are
// not permitted those cases are skipped.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "scripts/core_fixture.h"

#include "base/paths.h"
#include "runner/runner.h"
#include "tools/text.h"
#include "utils/chat_log_news.h"
#include "utils/chatlog_tools.h"
#include "utils/fault_vfs.h"

namespace {

namespace fs = std::filesystem;
using lq::scripts::testing::FakeRemote;
using lq::scripts::testing::FakeService;
using lq::scripts::testing::TestPlatform;
using ojson = nlohmann::ordered_json;

bool g_can_mount = false;

bool wait_for(const std::function<bool()>& cond, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Writes `file` until the disc under it is full.
void fill(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string chunk(16384, 'x');
  for (;;) {
    const ssize_t n = ::write(fd, chunk.data(), chunk.size());
    if (n <= 0) break;
  }
  ::close(fd);
}

std::vector<std::string> questions_recorded() {
  lq::utils::Db db(lq::utils::chatlog_db_path());
  auto q = db.prepare("SELECT 客户问题 FROM chatlog ORDER BY id");
  std::vector<std::string> out;
  while (q.step()) out.push_back(q.text(0));
  return out;
}

TEST(ReceptionOnAFailingDisc, EveryBuyerIsAnsweredTheSellerToldOnceAndTheRecordsKept) {
  char tmpl[] = "/tmp/full_disk_test_XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
  ::setenv("HOME", root.c_str(), 1);
  const fs::path data = lq::base::user_data_dir() / "data", away = root / "data-away";
  auto& vfs = lq::testing::FaultVfs::install();

  struct Case {
    const char* name;
    bool needs_mount;
    std::function<void()> prepare, break_it, mend_it;
    bool records_kept;
    // The error log's own hook fails while the disc is "full" (else the
    // error log is written as the program writes it).
    bool hooked_error_log = false;
  };
  const Case cases[] = {
      {"a full disc (a small tmpfs)", true,
       [&] { ASSERT_EQ(::mount("lq-full", data.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m,mode=0700"), 0); },
       [&] { fill(data / "filler"); }, [&] { fs::remove(data / "filler"); }, true},
      {"a read-only log folder (a read-only bind mount)", true, [] {},
       [&] {
         ASSERT_EQ(::mount((data / "log").c_str(), (data / "log").c_str(), nullptr, MS_BIND, nullptr), 0);
         ASSERT_EQ(::mount(nullptr, (data / "log").c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
       },
       [&] { ::umount2((data / "log").c_str(), MNT_DETACH); }, false},
      {"the data folder replaced by a file", false, [] {},
       [&] {
         fs::rename(data, away);
         std::ofstream(data) << "x";
       },
       [&] {
         fs::remove(data);
         fs::rename(away, data);
       },
       true},
      {"a full disc (the fault layer)", false, [] {}, [&] { vfs.full = true; }, [&] { vfs.full = false; }, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_mount && !g_can_mount) {
      std::printf("  skipped, mounts are not permitted here: %s\n", c.name);
      continue;
    }
    fs::remove_all(data);
    fs::create_directories(data);
    c.prepare();
    fs::create_directories(data / "log");
    fs::create_directories(data / "db");
    lq::utils::create_chatlog_table();
    lq::utils::Db(lq::utils::chatlog_db_path()).exec("PRAGMA wal_checkpoint(TRUNCATE)");

    std::optional<lq::testing::ChatLogNewsHeard> heard(std::in_place);

    auto o = lq::test::test_params_options();
    o.service = std::make_shared<FakeService>();
    auto params = std::make_unique<lq::params::Params>(o);
    auto log = std::make_shared<lq::CapturingLogger>();
    params->logger->set_target(log);
    params->logined = true;
    params->check_wait = 0.05;
    params->goods_settings.set(ojson::parse(
        R"([{"full_title":"默认","dataset_name":"默认库","format_title":"","key_words":"","api_key":"key-default"}])"));
    params->datasets.set(
        ojson::parse(R"([{"dataset_name":"默认库","model":"m","system_prompt":"提示","dataset_id":"ds"}])"));
    // The question "坏问题" fails twice (the service unreachable), then is
    // answered: two failed steps for the error log.
    auto remote = std::make_shared<FakeRemote>();
    int bad_asks = 0;
    remote->answer = [&bad_asks](const FakeRemote::Ask& a) {
      if (a.msg.find("\\u574f") != std::string::npos && ++bad_asks <= 2)
        return ojson{{"code", 0}, {"msg", "服务不可用"}};
      return ojson{{"code", 1}, {"msg", "ok"}, {"result", {{"ai_reply", "好的，亲"}, {"quote", ojson::array()}}}};
    };
    auto chat = std::make_shared<lq::scripts::TestChatModel>(root);
    lq::runner::Runner::Options ro;
    ro.factory.tester = [&](lq::params::Params& p) -> std::unique_ptr<lq::adapters::PollingAdapter> {
      return std::make_unique<TestPlatform>(p, chat, lq::scripts::testing::runner_core_options(remote, root));
    };
    if (c.hooked_error_log)
      ro.save_erro = [&vfs](const std::string& text) {
        if (vfs.full) throw std::system_error(ENOSPC, std::generic_category(), "cannot write the error log");
        lq::tools::save_erro(text);
      };
    auto runner = std::make_unique<lq::runner::Runner>(*params, std::move(ro));
    params->selected_platforms.set({"测试"});
    params->stop_flag = false;
    runner->start();

    auto ask = [&](const std::string& line) {
      chat->buyer_says(line);
      EXPECT_TRUE(wait_for([&] { return chat->talk_history().back().rfind("你：", 0) == 0; }, 30))
          << line << " was not answered";
    };
    ask("问题一");
    ASSERT_TRUE(wait_for([] { return questions_recorded().size() == 1; }, 10));
    c.break_it();
    for (const char* line : {"问题二", "坏问题", "问题三"}) ask(line);
    EXPECT_GE(bad_asks, 3);

    int said = 0;
    for (const auto& m : log->messages()) said += m.rfind("错误日志无法写入", 0) == 0;
    EXPECT_EQ(said, 1);
    EXPECT_EQ(heard->count(lq::utils::ChatLogNews::trouble), c.records_kept ? 1 : 0);
    EXPECT_EQ(lq::utils::kept_chat_records(), c.records_kept ? 3u : 0u);
    if (c.records_kept) {
      // A new start says the standing trouble in the log view at once.
      runner->start();
      const auto m = log->messages();
      EXPECT_NE(std::find(m.begin(), m.end(), lq::utils::chat_log_trouble().value_or("?")), m.end());
    }

    c.mend_it();
    EXPECT_TRUE(wait_for([] { return lq::utils::kept_chat_records() == 0; }, 15));
    EXPECT_EQ(questions_recorded(), (std::vector<std::string>{"问题一", "问题二", "坏问题", "问题三"}));
    EXPECT_EQ(heard->count(lq::utils::ChatLogNews::recovered), c.records_kept ? 1 : 0);
    EXPECT_FALSE(params->stop_flag.load()) << params->stop_info.get();

    params->stop("已为您停止接待");
    runner.reset();
    params.reset();
    lq::utils::write_kept_chat_records(std::chrono::milliseconds(0));
    heard.reset();
    if (c.needs_mount) {
      ::umount2((data / "log").c_str(), MNT_DETACH);
      ::umount2(data.c_str(), MNT_DETACH);
    }
  }
  fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
  // Mounts of this process alone, gone with it; made before any thread.
  g_can_mount = ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
