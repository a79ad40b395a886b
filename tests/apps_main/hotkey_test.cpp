// The pause hot-key Ctrl+Alt+S as an X11 key grab, pressed through XTest
// under Xvfb.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "gui_fixture.h"
#include "platform/platform.h"
#include "platform/sim.h"
#include "widgets/logger_frame.h"

namespace apps_main_test {
namespace {

// Follows the pause hot-key from the key press to the pause flag, the log and the text of the
// listening area, then covers a key that is already taken and a read that fails. The window's
// listener is observed through hotkey_listening, hotkey_presses and hotkey_ended, and pump_until
// keeps the event loop running meanwhile. The last test swaps the platform for a scripted one.
// Registering the environment at namespace scope makes it known before the tests run, and
// googletest owns the object.
const auto* kEnv = ::testing::AddGlobalTestEnvironment(new GuiEnv);

std::string log_text(const lq::widgets::LoggerFrame& v) { return v.text.call({"get", "1.0", "end-1c"}); }

void press() { lq::platform::input().chord(lq::platform::kCtrl | lq::platform::kAlt, lq::platform::Key::s); }

TEST_F(GuiTest, CtrlAltSTogglesThePauseWhileReceptionRuns) {
  auto clock = std::make_shared<lq::FakeClock>();
  make_params(clock);
  make_window(true);
  ASSERT_TRUE(pump_until([&] { return mw->hotkey_listening(); }));
  // Presses that are dropped or ignored count as well. Waiting for the count proves that the
  // listener has read the key, so an unchanged pause flag afterwards means something.
  auto presses = [&](size_t n) { return pump_until([&] { return mw->hotkey_presses() == n; }); };

  // Stopped: the press is read and dropped.
  press();
  ASSERT_TRUE(presses(1));
  EXPECT_FALSE(params->pause_flag);

  auto& sf = *mw->start_frame;
  params->selected_platforms.set({"测试"});
  // Reception is set up by hand, with the listening window opened and the stop flag cleared, so no
  // real platform has to run.
  sf.open_listen_window();
  params->stop_flag = false;
  auto view = std::dynamic_pointer_cast<lq::widgets::LoggerFrame>(sf.log_panel.logger);
  ASSERT_TRUE(view);
  lq::tk::Widget area = sf.listen_frame->frame().children().at(0);

  clock->advance(std::chrono::seconds(1));
  press();
  ASSERT_TRUE(presses(2));
  EXPECT_TRUE(params->pause_flag);
  ASSERT_TRUE(pump_until([&] { return log_text(*view).find("[INFO] : 已暂停接待") != std::string::npos; }));
  ASSERT_TRUE(pump_until([&] { return area.cget("-text") == "已暂停接待，鼠标点击灰色区域，可停止接待"; }));

  // Within half a second of the last toggle: ignored.
  clock->advance(std::chrono::milliseconds(300));
  press();
  ASSERT_TRUE(presses(3));
  EXPECT_TRUE(params->pause_flag);

  clock->advance(std::chrono::milliseconds(300));  // 0.6 s after the accepted press
  // The ignored press did not restart the half second: 300 + 300 = 600 ms since the accepted one
  // is enough, though only 300 ms have passed since the last press.
  press();
  ASSERT_TRUE(presses(4));
  EXPECT_FALSE(params->pause_flag);
  ASSERT_TRUE(pump_until([&] { return log_text(*view).find("[INFO] : 开始接待") != std::string::npos; }));
  ASSERT_TRUE(pump_until([&] { return area.cget("-text") == "鼠标点击红色区域，可停止接待"; }));
  EXPECT_TRUE(rec.notions.empty());

  // Closing ends the thread; the grab is released with it.
  params->stop("已为您停止接待");
  mw->shutdown();
  EXPECT_TRUE(mw->hotkey_ended());
  // A second registration of the same keys succeeds only once the first grab is gone.
  auto again = lq::platform::current()->register_hotkey(lq::platform::kCtrl | lq::platform::kAlt,
                                                        lq::platform::Key::s);
  EXPECT_TRUE(again);
}

TEST_F(GuiTest, AKeyHeldByAnotherProgramIsReportedOnce) {
  // Held until the test ends, so the window's own registration finds the keys taken.
  auto other = lq::platform::current()->register_hotkey(lq::platform::kCtrl | lq::platform::kAlt,
                                                        lq::platform::Key::s);
  ASSERT_TRUE(other);
  make_window(true);
  ASSERT_TRUE(pump_until([&] { return mw->hotkey_ended(); }));
  ASSERT_TRUE(pump_until([&] { return !rec.notions.empty(); }));
  ASSERT_EQ(rec.notions.size(), 1u);
  EXPECT_EQ(rec.notions[0].msg, "暂停快捷键：CTRL+ALT+S已被占用！");
  EXPECT_EQ(rec.notions[0].title, "通知");
  // The pause still works when called directly.
  params->stop_flag = false;
  mw->pause();
  EXPECT_TRUE(params->pause_flag);
}

// A desktop whose hot-key reports what the test scripts.
class ScriptedKeyDesktop : public lq::platform::SimBackend {
 public:
  // The test pushes results and the listener takes them in wait(), with the mutex guarding both
  // the queue and the stop mark.
  struct Key : lq::platform::HotKey {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<lq::platform::HotKeyWait> script;
    bool stopped = false;
    lq::platform::HotKeyWait wait() override {
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return stopped || !script.empty(); });
      // A stop wins over results still queued, so closing does not have to work through the script
      // first.
      if (stopped) return lq::platform::HotKeyWait::quit;
      auto w = script.front();
      script.pop_front();
      return w;
    }
    void stop() override {
      std::lock_guard lk(mu);
      stopped = true;
      cv.notify_all();
    }
    void push(lq::platform::HotKeyWait w) {
      std::lock_guard lk(mu);
      script.push_back(w);
      cv.notify_all();
    }
  };
  std::unique_ptr<lq::platform::HotKey> register_hotkey(unsigned, lq::platform::Key) override {
    auto k = std::make_unique<Key>();
    // The caller owns the key; this plain pointer is valid only while the window keeps its
    // hot-key.
    key = k.get();
    return k;
  }
  std::atomic<Key*> key{nullptr};
};

TEST_F(GuiTest, AFailedReadEndsTheListeningAlsoWhileStopped) {
  auto desktop = std::make_shared<ScriptedKeyDesktop>();
  // Installed before the window is built, so that its listener registers with this desktop.
  lq::platform::install(desktop);
  make_window(true);
  ASSERT_TRUE(pump_until([&] { return mw->hotkey_listening(); }));
  ASSERT_TRUE(params->stop_flag);
  desktop->key.load()->push(lq::platform::HotKeyWait::pressed);  // dropped: reception is stopped
  // Queued behind the press, so the count of 1 below shows that the listener went on after a
  // dropped press and ended only at the failure.
  desktop->key.load()->push(lq::platform::HotKeyWait::failed);
  ASSERT_TRUE(pump_until([&] { return mw->hotkey_ended(); }));
  ASSERT_TRUE(pump_until([&] { return !rec.notions.empty(); }));
  EXPECT_EQ(rec.notions[0].msg, "暂停快捷键：CTRL+ALT+S监听出错！，已取消监听，如需打开请重启软件");
  EXPECT_EQ(mw->hotkey_presses(), 1u);
  EXPECT_FALSE(params->pause_flag);
  // The window goes first, while the desktop that made its key is still installed; then the
  // scripted desktop is taken out so that later tests do not meet it.
  mw.reset();
  lq::platform::install(nullptr);
}

}  // namespace
}  // namespace apps_main_test
