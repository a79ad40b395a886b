// The Pinduoduo desktop client adapter on the `sim` desktop: the window and
// the runner's start checks, pop-ups closed, reminders noticed but never
// opened or answered, the update prompt recognised but left alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "adapters/factory/factory.h"
#include "adapters/pdd_desktop/pdd.h"
#include "base/logger.h"
#include "params/params.h"
#include "platform/sim.h"
#include "runner/runner.h"
#include "simclient/sim_client.h"
#include "test_params.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lq::adapters::Pdd;
using lq::platform::SimBackend;

// Gives each test a fresh simulated desktop, installed as the platform backend, and a Params that
// shares its clock and writes to a capturing logger. Tests either build a Pdd and call its checks
// directly, or use listen() to run the whole runner until reception stops. Results are then read
// from the captured log, from stop_info and from the input events and windows of the sim.
class PddSim : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pdd_sim_XXXXXX";
    // mkdtemp fills in the X's in place, so it needs a writable array rather than a literal. Both
    // variables point there before Params is built, so paths resolved through them fall inside the
    // directory that TearDown deletes.
    root_ = ::mkdtemp(tmpl);
    ::setenv("XDG_DATA_HOME", (root_ / "share").c_str(), 1);
    ::setenv("HOME", root_.c_str(), 1);
    lq::platform::install(sim_);
    auto o = lq::test::test_params_options();
    // Params and sim_->after() share one time line, so the durations in these tests are simulated
    // time.
    o.clock = sim_->clock();
    params_ = std::make_unique<lq::params::Params>(o);
    params_->logger->set_target(log_);
    params_->logined = true;
    params_->stop_flag = false;
    params_->use_pdd_web = false;
    params_->mynames.set({"拼多多客服1"});
  }
  void TearDown() override {
    // The backend is process-wide, so it is cleared to keep this desktop from leaking into the
    // next test. Params goes before its directory is removed.
    lq::platform::install(nullptr);
    params_.reset();
    fs::remove_all(root_);
  }
  // The runner's Pinduoduo listener with the program's factory, until
  // reception stops (at `stop_after` on the sim's clock).
  void listen(std::chrono::milliseconds stop_after) {
    // Scheduled before run(), which holds this thread until reception ends.
    sim_->after(stop_after, [this] { params_->stop("已为您停止接待"); });
    lq::runner::Runner::Options ro;
    ro.factory = lq::adapters::program_factory();
    ro.save_erro = [](const std::string&) {};
    lq::runner::Runner runner(*params_, std::move(ro));
    runner.run("拼多多", 0);
  }
  size_t count(const std::string& m, lq::LogLevel level) const {
    size_t n = 0;
    // Level and whole text must both match; each comparison adds 0 or 1, so a message with extra
    // words is not counted.
    for (const auto& [l, text] : log_->records()) n += l == level && text == m;
    return n;
  }
  // Ignores the text, so it also catches errors that a test did not expect.
  size_t errors() const {
    size_t n = 0;
    for (const auto& r : log_->records()) n += r.first == lq::LogLevel::error;
    return n;
  }

  fs::path root_;
  std::shared_ptr<SimBackend> sim_ = std::make_shared<SimBackend>(1920, 1080);
  std::shared_ptr<lq::CapturingLogger> log_ = std::make_shared<lq::CapturingLogger>();
  std::unique_ptr<lq::params::Params> params_;
};

TEST_F(PddSim, StartChecksStopReceptionWithTheRunnersReasons) {
  // no client window
  listen(10s);
  EXPECT_EQ(params_->stop_info.get(),
            "无法获取拼多多商家版客户端信息，请确保已经打开并登录了拼多多商家版，且已经打开了消息接待中心。然后请重新开始接待！");
  // no reception name: reported first, also with the window there
  sim_->add_window("拼多多工作台", {0, 0, 1000, 700});
  // The second run has to begin as running, not in the state the first one ended in.
  params_->stop_flag = false;
  params_->mynames.set({});
  listen(10s);
  EXPECT_EQ(params_->stop_info.get(), "请输入正确的拼多多商家版接待账号的昵称");
  // The log spans both runs, so neither refusal may log anything; the reason travels through
  // stop_info alone.
  EXPECT_TRUE(log_->messages().empty());
}

TEST_F(PddSim, WindowFoundByItsExactTitle) {
  // Differs from the real title only by a trailing space, so a prefix or trimmed comparison would
  // wrongly find it.
  sim_->add_window("拼多多工作台 ", {0, 0, 100, 100});
  Pdd none(*params_);
  EXPECT_FALSE(none.window);
  auto w = sim_->add_window("拼多多工作台", {0, 0, 1000, 700});
  Pdd pdd(*params_);
  EXPECT_TRUE(pdd.window);
  EXPECT_EQ(pdd.myname, "拼多多客服1");
  EXPECT_EQ(pdd.window_element()->name(), "拼多多工作台");
  sim_->close_window(w->native_handle());
  pdd.get_window();  // gone: no error, no window
  EXPECT_FALSE(pdd.window);
}

TEST_F(PddSim, PopupsAreClosedAndAStubbornOneIsReported) {
  sim_->add_window("拼多多工作台", {0, 0, 1000, 700});
  auto a = sim_->add_window("拼多多工作台通用弹窗", {300, 300, 600, 500});
  auto b = sim_->add_window("拼多多工作台通用弹窗", {320, 320, 620, 520});
  const auto closable = a->native_handle();
  const auto stubborn = b->native_handle();
  // The return value decides whether a close request takes effect: false keeps the stubborn pop-up
  // open.
  sim_->on_close_request = [stubborn](lq::platform::WindowHandle h) { return h != stubborn; };
  Pdd pdd(*params_);
  pdd.check_and_close_tip_up();
  EXPECT_FALSE(sim_->desktop().is_window(closable));
  EXPECT_TRUE(sim_->desktop().is_window(stubborn));
  // Two attempts split into one success and one failure, so the stubborn pop-up is tried once per
  // call, not retried.
  EXPECT_EQ(count("正在尝试关闭拼多多弹窗...", lq::LogLevel::info), 2u);
  EXPECT_EQ(count("关闭拼多多弹窗成功", lq::LogLevel::info), 1u);
  EXPECT_EQ(count("关闭拼多多弹窗失败，请确保已经使用管理员身份运行了栖蓝智能！", lq::LogLevel::error), 1u);
}

TEST_F(PddSim, RemindersAreNotedOnceAndNeverOpenedOrAnswered) {
  sim_->add_window("拼多多工作台", {0, 0, 1000, 700});
  auto reminder = sim_->add_window("MsgStrengthenRemindDlg", {1500, 800, 1800, 900});
  bool opened = false;
  reminder->on_click = [&](lq::platform::SimElement&, int) { opened = true; };
  // Arrives halfway through the run under the same title. Two notices therefore mean one per
  // window: one per title would give 1, and one per pass roughly 15.
  sim_->after(5s, [this] { sim_->add_window("MsgStrengthenRemindDlg", {1500, 700, 1800, 800}); });
  listen(10s);  // about ten passes
  EXPECT_FALSE(opened);
  EXPECT_EQ(count("拼多多收到新消息", lq::LogLevel::info), 2u);  // one for each reminder window
  EXPECT_EQ(errors(), 1u);                                        // the gap, once in the run
  // The opened flag watches only the first reminder; the event log covers input to every window.
  EXPECT_TRUE(lq::test::simclient::events_starting(*sim_, "click").empty());
  EXPECT_TRUE(lq::test::simclient::events_starting(*sim_, "key").empty());
  EXPECT_TRUE(lq::test::simclient::events_starting(*sim_, "clipboard").empty());
  EXPECT_TRUE(lq::test::simclient::events_starting(*sim_, "focus").empty());
  // No restart, and the timer's own stop text, show that the run lasted until the scheduled stop.
  EXPECT_EQ(params_->restart_times.load(), 0);
  EXPECT_EQ(params_->stop_info.get(), "已为您停止接待");
}

TEST(PddUpdatePrompt, TitleTable) {
  struct Case {
    std::string title;
    bool prompt;
  };
  // The accepted title is 32 lower-case hex characters mixing letters and digits. The other rows
  // break one condition each: letters only, digits only, upper case, 31 or 33 characters, or a
  // character outside hex.
  for (const Case& c : std::vector<Case>{{"0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d", true},
                                         {"abcdefabcdefabcdefabcdefabcdefab", false},
                                         {"01234567890123456789012345678901", false},
                                         {"0A1B2C3D4E5F6A7B8C9D0E1F2A3B4C5D", false},
                                         {"0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5", false},
                                         {"0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6", false},
                                         {"0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5-", false},
                                         {"", false}})
    EXPECT_EQ(lq::adapters::is_pdd_update_prompt_title(c.title), c.prompt) << c.title;
}

TEST_F(PddSim, UpdatePromptIsRecognisedButNothingIsFocused) {
  sim_->add_window("拼多多工作台", {0, 0, 1000, 700});
  sim_->add_window("0a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d", {400, 300, 800, 600});
  Pdd pdd(*params_);
  // Read after the adapter is built, so a later difference could only come from the update checks.
  const auto foreground = sim_->desktop().foreground();
  // Called twice on the same prompt, yet the notice is expected once.
  pdd.check_client_update();
  pdd.check_client_update();
  EXPECT_EQ(count("拼多多客户端弹出了更新提示，请手动处理", lq::LogLevel::info), 1u);
  EXPECT_EQ(sim_->desktop().foreground(), foreground);
  EXPECT_TRUE(lq::test::simclient::events_starting(*sim_, "focus").empty());
  EXPECT_TRUE(lq::test::simclient::events_starting(*sim_, "click").empty());
}

}  // namespace
